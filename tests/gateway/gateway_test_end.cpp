// The two ends of the calls the gateway tests make, in one pjsua user agent on 127.0.0.1: it
// calls out playing a WAV file, answers what comes back and records it, on a conference bridge
// the test ticks itself; and the kwgate programs it calls through, started as an operator starts
// them and stopped with SIGTERM.
#include "gateway_test_end.h"

#include <kwcodec/pjmedia_qelm.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

EndRecord* record = nullptr;

// The user data of the calls the end places: it tells them from the ones it answers, from the
// first callback on.
int caller_tag = 0;

bool is_caller(pjsua_call_id call) {
    return pjsua_call_get_user_data(call) == &caller_tag;
}

void on_incoming_call(pjsua_acc_id, pjsua_call_id call, pjsip_rx_data*) {
    record->callee = call;
    pjsua_call_answer(call, 200, nullptr, nullptr);
}

// The caller plays the input into its call; the callee's call goes to the recorder.
void on_call_media_state(pjsua_call_id call) {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS ||
        info.media_status != PJSUA_CALL_MEDIA_ACTIVE)
        return;
    if (is_caller(call)) {
        if (record->player != PJSUA_INVALID_ID)
            pjsua_conf_connect(pjsua_player_get_conf_port(record->player), info.conf_slot);
    } else if (record->recorder != PJSUA_INVALID_ID) {
        pjsua_conf_connect(info.conf_slot, pjsua_recorder_get_conf_port(record->recorder));
    }
    ++record->media_ready;
}

void on_call_state(pjsua_call_id call, pjsip_event* event) {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS) return;
    if (info.state != PJSIP_INV_STATE_DISCONNECTED) return;
    if (event != nullptr && event->type == PJSIP_EVENT_TSX_STATE) {
        const pjsip_transaction* tsx = event->body.tsx_state.tsx;
        if (tsx->role == PJSIP_ROLE_UAS && tsx->method.id == PJSIP_BYE_METHOD)
            ++record->byes_received;
    }
    if (is_caller(call)) {
        record->caller_final_status = info.last_status;
        record->caller_disconnected = true;
    }
    ++record->calls_disconnected;
}

} // namespace

unsigned start_end(const EndSettings& settings, EndRecord& end_record, pjsua_acc_id& account,
                   pjmedia_port*& bridge) {
    record = &end_record;
    pj_log_set_level(1);
    if (pjsua_create() != PJ_SUCCESS) return 0;
    pjsua_config config;
    pjsua_config_default(&config);
    config.cb.on_incoming_call = &on_incoming_call;
    config.cb.on_call_media_state = &on_call_media_state;
    config.cb.on_call_state = &on_call_state;
    pjsua_logging_config logging;
    pjsua_logging_config_default(&logging);
    logging.level = 1;
    logging.console_level = 1;
    pjsua_media_config media;
    pjsua_media_config_default(&media);
    media.clock_rate = settings.rate;
    media.snd_clock_rate = settings.rate;
    media.audio_frame_ptime = 10;
    media.channel_count = 1;
    media.no_vad = PJ_TRUE;
    media.ec_tail_len = 0;
    media.enable_ice = PJ_FALSE;
    // What arrives is kept, in order, behind a fixed delay that a busy machine's pauses stay in.
    const int jitter = static_cast<int>(settings.jitter_ms);
    media.jb_init = media.jb_min_pre = media.jb_max_pre = jitter;
    media.jb_max = jitter * 4 + 1000;
    media.jb_discard_algo = PJMEDIA_JB_DISCARD_NONE;
    if (pjsua_init(&config, &logging, &media) != PJ_SUCCESS) return 0;

    pjsua_transport_config transport_config;
    pjsua_transport_config_default(&transport_config);
    transport_config.port = 0;
    transport_config.bound_addr = pj_str(const_cast<char*>("127.0.0.1"));
    pjsua_transport_id transport = PJSUA_INVALID_ID;
    pjsua_transport_info transport_info;
    if (pjsua_transport_create(PJSIP_TRANSPORT_UDP, &transport_config, &transport) != PJ_SUCCESS ||
        pjsua_transport_get_info(transport, &transport_info) != PJ_SUCCESS)
        return 0;
    const unsigned port = pj_sockaddr_get_port(&transport_info.local_addr);
    pjsua_acc_config account_config;
    pjsua_acc_config_default(&account_config);
    const std::string uri = "sip:end@127.0.0.1:" + std::to_string(port);
    account_config.id = pj_str(const_cast<char*>(uri.c_str()));
    account_config.rtp_cfg.port = 0;
    account_config.rtp_cfg.bound_addr = pj_str(const_cast<char*>("127.0.0.1"));
    if (pjsua_acc_add(&account_config, PJ_TRUE, &account) != PJ_SUCCESS) return 0;
    if (pjsua_start() != PJ_SUCCESS) return 0;
    bridge = pjsua_set_no_snd_dev();
    if (bridge == nullptr) return 0;
    if (pjmedia_codec_qelm_init(pjsua_get_pjmedia_endpt()) != PJ_SUCCESS) return 0;
    return offer_only(settings.codec) ? port : 0;
}

bool offer_only(const char* codec) {
    pjsua_codec_info codecs[64];
    unsigned count = PJ_ARRAY_SIZE(codecs);
    if (pjsua_enum_codecs(codecs, &count) != PJ_SUCCESS) return false;
    const std::size_t length = std::strlen(codec);
    bool found = false;
    for (unsigned i = 0; i < count; ++i) {
        const bool wanted = pj_strnicmp2(&codecs[i].codec_id, codec, length) == 0;
        found = found || wanted;
        pjsua_codec_set_priority(&codecs[i].codec_id,
                                 wanted ? PJMEDIA_CODEC_PRIO_HIGHEST : PJMEDIA_CODEC_PRIO_DISABLED);
    }
    return found;
}

pjsua_call_id call_port(pjsua_acc_id account, unsigned port) {
    const std::string target = "sip:far@127.0.0.1:" + std::to_string(port);
    pj_str_t target_text = pj_str(const_cast<char*>(target.c_str()));
    pjsua_call_id call = PJSUA_INVALID_ID;
    record->caller_disconnected = false;
    pjsua_call_make_call(account, &target_text, nullptr, &caller_tag, nullptr, &call);
    record->caller = call;
    return call;
}

unsigned free_udp_port() {
    const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned port = 0;
    if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(socket_fd);
    return port;
}

std::string loopback(unsigned port) {
    return "127.0.0.1:" + std::to_string(port);
}

GatewayProcess::GatewayProcess(const std::vector<std::string>& arguments,
                               const std::filesystem::path& log)
    : log_(log) {
    std::vector<std::string> words{KW_KWGATE_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

GatewayProcess::~GatewayProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int GatewayProcess::terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return exit_code();
}

void GatewayProcess::lose() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int GatewayProcess::exit_code() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const bool exited = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!exited) return -1; // the destructor kills it
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string GatewayProcess::log() const {
    std::ifstream file(log_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
