// The two ends of the calls the gateway tests make, in one pjsua user agent on 127.0.0.1: it
// calls out playing a WAV file, answers what comes back and records it, on a conference bridge
// the test ticks itself; and the kwgate programs it calls through, started as an operator starts
// them and stopped with SIGTERM.
#include "gateway_test_end.h"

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

// Passed to posix_spawn so each gateway inherits this process's environment.
extern char** environ;

namespace {

// pjsua's callbacks carry no user pointer, so they reach the test's record through this; start_end
// must set it before any call is made.
EndRecord* record = nullptr;

void on_incoming_call(pjsua_acc_id, pjsua_call_id call, pjsip_rx_data*) {
    answer_call(*record, call);
}

// The caller plays the input into its call; the callee's call goes to the recorder.
void on_call_media_state(pjsua_call_id call) {
    connect_call_media(*record, call);
}

// Only disconnections are counted; a BYE counts as received when the end served the BYE
// transaction, that is, when the far side ended the call rather than the end itself.
void on_call_state(pjsua_call_id call, pjsip_event* event) {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS) return;
    if (info.state != PJSIP_INV_STATE_DISCONNECTED) return;
    if (event != nullptr && event->type == PJSIP_EVENT_TSX_STATE) {
        const pjsip_transaction* tsx = event->body.tsx_state.tsx;
        if (tsx->role == PJSIP_ROLE_UAS && tsx->method.id == PJSIP_BYE_METHOD)
            ++record->byes_received;
    }
    // The final status and the disconnected flag describe only the call the end placed, which is
    // what the tests wait on after call_port.
    if (is_placed_call(call)) {
        record->caller_final_status = info.last_status;
        record->caller_disconnected = true;
    }
    ++record->calls_disconnected;
}

} // namespace

// Returns the end's SIP port, or 0 if the agent did not start or none of its codecs matches
// settings.codec.
unsigned start_end(const EndSettings& settings, EndRecord& end_record, pjsua_acc_id& account,
                   pjmedia_port*& bridge) {
    record = &end_record;
    PjsuaAgentSettings agent_settings;
    agent_settings.rate = settings.rate;
    agent_settings.frame_ms = 10;
    agent_settings.user = "end";
    agent_settings.callbacks.on_incoming_call = &on_incoming_call;
    agent_settings.callbacks.on_call_media_state = &on_call_media_state;
    agent_settings.callbacks.on_call_state = &on_call_state;
    agent_settings.jitter_ms = static_cast<int>(settings.jitter_ms);
    const PjsuaAgent agent = start_pjsua_agent(agent_settings);
    if (!agent.started()) return 0;
    account = agent.account;
    bridge = agent.bridge;
    return offer_only(settings.codec) ? agent.sip_port : 0;
}

// Matches by case-insensitive prefix, so "PCMU/8000/" selects the id "PCMU/8000/1"; every match
// gets the highest priority and every other codec is disabled, and false means nothing matched,
// which leaves every codec disabled.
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
    // Cleared so that a wait on caller_disconnected follows this call, not the last one.
    record->caller_disconnected = false;
    return place_call(*record, account, "sip:far@127.0.0.1:" + std::to_string(port));
}

// Binding port 0 on loopback lets the kernel pick an unused port, which is read back and released;
// 0 if the bind or lookup fails.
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
    // The pointers point into `words`, which outlives the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The gateway's stdout and stderr both go to the log file, truncated at each spawn.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // pid_ is set only when the spawn succeeds.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// A gateway still running when its test ends is killed and reaped.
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

// Kills without SIGTERM so the gateway sends nothing more, then sets pid_ to -1 so that terminate,
// exit_code and the destructor do nothing afterwards.
void GatewayProcess::lose() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int GatewayProcess::exit_code() {
    if (pid_ <= 0) return -1;
    int status = 0;
    // Polls without blocking, within wait_until's bound.
    const bool exited = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!exited) return -1; // the destructor kills it
    pid_ = -1;
    // A gateway ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file again on each call, so it shows everything written so far.
std::string GatewayProcess::log() const {
    std::ifstream file(log_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
