// Starting and stopping the call tests' pjsua user agent, and the steps of its test-ticked clock.
#include "support/pjsua_test_agent.h"

#include <kwcodec/pjmedia_qelm.h>

#include <array>

namespace {

// The user data of the calls place_call makes.
int placed_call_tag = 0;

// pj_str takes a non-const char* but only points at the text, so the text must stay alive as long
// as the pj_str_t is used.
pj_str_t text_of(const char* text) {
    return pj_str(const_cast<char*>(text));
}

// "step: pjlib's description of status", for a failed step.
std::string failure(const char* step, pj_status_t status) {
    // The buffer is sized to pjlib's largest error message; pj_strerror returns a pj_str_t into
    // it, so its explicit length is used, not a terminator.
    std::array<char, PJ_ERR_MSG_SIZE> message{};
    const pj_str_t described = pj_strerror(status, message.data(), message.size());
    return std::string(step) + ": " + std::string(described.ptr, described.slen);
}

pjsua_media_config media_config(const PjsuaAgentSettings& settings) {
    pjsua_media_config media;
    pjsua_media_config_default(&media);
    media.clock_rate = settings.rate;
    media.snd_clock_rate = settings.rate;
    media.audio_frame_ptime = settings.frame_ms;
    media.channel_count = 1;
    media.no_vad = PJ_TRUE;
    media.ec_tail_len = 0;
    media.enable_ice = PJ_FALSE;
    // A negative jitter_ms, the default -1, leaves pjsua's own jitter-buffer settings in place.
    if (settings.jitter_ms >= 0) {
        // What arrives is kept, in order, behind a fixed delay that a busy machine's pauses
        // stay in.
        media.jb_init = media.jb_min_pre = media.jb_max_pre = settings.jitter_ms;
        // The upper bound leaves headroom above the fixed delay: jitter_ms 100 gives jb_max 1400.
        media.jb_max = settings.jitter_ms * 4 + 1000;
    }
    // Packets are handed over in time, never late: nothing for the jitter buffer to drop.
    media.jb_discard_algo = PJMEDIA_JB_DISCARD_NONE;
    return media;
}

// pjsua up to its transport: created, configured, the test's module registered.
std::string init_pjsua(const PjsuaAgentSettings& settings) {
    // Set before pjsua_create, so anything logged before pjsua_init applies settings.log_level
    // stays at level 1.
    pj_log_set_level(1);
    if (const pj_status_t status = pjsua_create(); status != PJ_SUCCESS)
        return failure("pjsua_create", status);
    pjsua_config config;
    pjsua_config_default(&config);
    // The callback table is copied whole; entries the test leaves null stay unset.
    config.cb = settings.callbacks;
    pjsua_logging_config logging;
    pjsua_logging_config_default(&logging);
    logging.level = settings.log_level;
    logging.console_level = settings.log_level;
    logging.cb = settings.on_log;
    const pjsua_media_config media = media_config(settings);
    if (const pj_status_t status = pjsua_init(&config, &logging, &media); status != PJ_SUCCESS)
        return failure("pjsua_init", status);
    // The module is registered after pjsua_init, which makes the SIP endpoint, and before
    // add_account creates the transport.
    if (settings.module != nullptr) {
        const pj_status_t status =
            pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), settings.module);
        if (status != PJ_SUCCESS) return failure("pjsip_endpt_register_module", status);
    }
    return {};
}

// A UDP transport on a free port of 127.0.0.1 and an account on it, its RTP there too.
std::string add_account(const PjsuaAgentSettings& settings, PjsuaAgent& agent) {
    pjsua_transport_config transport_config;
    pjsua_transport_config_default(&transport_config);
    // Port 0 lets the system pick a free port; the chosen one is read back from the transport's
    // info below.
    transport_config.port = 0;
    transport_config.bound_addr = text_of("127.0.0.1");
    pjsua_transport_id transport = PJSUA_INVALID_ID;
    if (const pj_status_t status =
            pjsua_transport_create(PJSIP_TRANSPORT_UDP, &transport_config, &transport);
        status != PJ_SUCCESS)
        return failure("pjsua_transport_create", status);
    pjsua_transport_info transport_info;
    if (const pj_status_t status = pjsua_transport_get_info(transport, &transport_info);
        status != PJ_SUCCESS)
        return failure("pjsua_transport_get_info", status);
    agent.sip_port = pj_sockaddr_get_port(&transport_info.local_addr);

    pjsua_acc_config account;
    pjsua_acc_config_default(&account);
    agent.uri =
        std::string("sip:") + settings.user + "@127.0.0.1:" + std::to_string(agent.sip_port);
    account.id = text_of(agent.uri.c_str());
    // RTP ports are also left to the system and bound to the loopback address.
    account.rtp_cfg.port = 0;
    account.rtp_cfg.bound_addr = text_of("127.0.0.1");
    // PJ_TRUE makes it the default account; its id goes straight into agent.account.
    if (const pj_status_t status = pjsua_acc_add(&account, PJ_TRUE, &agent.account);
        status != PJ_SUCCESS)
        return failure("pjsua_acc_add", status);
    return {};
}

// The factory as an application sets it up: registered, then told where the response is.
std::string register_qelm(const PjsuaAgentSettings& settings) {
    if (const pj_status_t status = pjmedia_codec_qelm_init(pjsua_get_pjmedia_endpt());
        status != PJ_SUCCESS)
        return failure("pjmedia_codec_qelm_init", status);
    // Without a response path the factory keeps the configuration it already has.
    if (settings.response_path == nullptr) return {};
    pjmedia_codec_qelm_config qelm_config;
    if (const pj_status_t status = pjmedia_codec_qelm_get_config(&qelm_config);
        status != PJ_SUCCESS)
        return failure("pjmedia_codec_qelm_get_config", status);
    // Only the path changes; the configuration's other fields are written back as they were read.
    qelm_config.hrir_path = text_of(settings.response_path);
    if (const pj_status_t status = pjmedia_codec_qelm_set_config(&qelm_config);
        status != PJ_SUCCESS)
        return failure("pjmedia_codec_qelm_set_config", status);
    return {};
}

} // namespace

PjsuaAgent start_pjsua_agent(const PjsuaAgentSettings& settings) {
    PjsuaAgent agent;
    // Each step runs only if those before it succeeded; the first failure's message is kept in
    // error and ends the start.
    agent.error = init_pjsua(settings);
    if (agent.error.empty()) agent.error = add_account(settings, agent);
    if (!agent.error.empty()) return agent;
    if (const pj_status_t status = pjsua_start(); status != PJ_SUCCESS) {
        agent.error = failure("pjsua_start", status);
        return agent;
    }
    // With no sound device, pjsua hands back the bridge's master port, which tick_bridge then
    // drives in place of a sound clock.
    agent.bridge = pjsua_set_no_snd_dev();
    if (agent.bridge == nullptr) {
        agent.error = "pjsua_set_no_snd_dev: no conference bridge port";
        return agent;
    }
    // The codec factory is registered last, once pjsua is started and its media endpoint exists; a
    // failure here still returns with pjsua running.
    agent.error = register_qelm(settings);
    return agent;
}

void stop_pjsua() {
    // The state check makes this do nothing when pjsua was never created or is already destroyed,
    // so TearDown can call it after any start.
    if (pjsua_get_state() != PJSUA_STATE_NULL) pjsua_destroy();
}

void reset_qelm_config() {
    pjmedia_codec_qelm_config qelm_config;
    pjmedia_codec_qelm_get_config(&qelm_config);
    // Replaces the path an earlier test set, so the next test in the process does not inherit it;
    // the other fields are written back as read.
    qelm_config.hrir_path = text_of("");
    pjmedia_codec_qelm_set_config(&qelm_config);
}

bool prefer_codec(const std::string& id) {
    pj_str_t codec_id = text_of(id.c_str());
    // Only the priority changes; false means pjsua rejected the identifier.
    return pjsua_codec_set_priority(&codec_id, PJMEDIA_CODEC_PRIO_HIGHEST) == PJ_SUCCESS;
}

pjsua_call_id place_call(PlayRecordCalls& calls, pjsua_acc_id account, const std::string& uri) {
    pj_str_t target = text_of(uri.c_str());
    pjsua_call_id call = PJSUA_INVALID_ID;
    // The address of placed_call_tag is the call's user data, which is_placed_call compares; the
    // tag's value is never read. A failed call leaves caller invalid.
    if (pjsua_call_make_call(account, &target, nullptr, &placed_call_tag, nullptr, &call) !=
        PJ_SUCCESS)
        call = PJSUA_INVALID_ID;
    calls.caller = call;
    return call;
}

bool is_placed_call(pjsua_call_id call) {
    // Only the address is compared, so any other user data, null included, marks the call as an
    // answered one.
    return pjsua_call_get_user_data(call) == &placed_call_tag;
}

void answer_call(PlayRecordCalls& calls, pjsua_call_id call) {
    // callee is kept before answering; the result of the answer is not checked.
    calls.callee = call;
    pjsua_call_answer(call, 200, nullptr, nullptr);
}

void connect_call_media(PlayRecordCalls& calls, pjsua_call_id call) {
    pjsua_call_info info;
    // A call whose info cannot be read, or whose media is not active yet, is neither connected nor
    // counted.
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS ||
        info.media_status != PJSUA_CALL_MEDIA_ACTIVE)
        return;
    if (is_placed_call(call)) {
        // The player's output goes into the placed call's slot, and the answered call's slot feeds
        // the recorder; a missing player or recorder skips the connection but not the count.
        if (calls.player != PJSUA_INVALID_ID)
            pjsua_conf_connect(pjsua_player_get_conf_port(calls.player), info.conf_slot);
    } else if (calls.recorder != PJSUA_INVALID_ID) {
        pjsua_conf_connect(info.conf_slot, pjsua_recorder_get_conf_port(calls.recorder));
    }
    // Counts each active-media callback, so a call whose media becomes active again is counted
    // again.
    ++calls.media_ready;
}

bool tick_bridge(pjmedia_port* bridge, std::vector<int16_t>& samples) {
    pjmedia_frame tick{};
    tick.buf = samples.data();
    // size is in bytes, and samples should hold one bridge frame: at 8000 Hz and 20 ms that is 160
    // samples, 320 bytes.
    tick.size = samples.size() * sizeof(int16_t);
    // Pulling a frame from the master port makes the bridge mix its connected ports, which moves
    // the calls' media along by one frame.
    return pjmedia_port_get_frame(bridge, &tick) == PJ_SUCCESS;
}

pj_uint32_t sent_packets(pjsua_call_id call) {
    pjsua_stream_stat stat;
    // Stream 0 is the call's first stream; a failed lookup reports 0, the same as a stream that
    // has sent nothing.
    return pjsua_call_get_stream_stat(call, 0, &stat) == PJ_SUCCESS ? stat.rtcp.tx.pkt : 0;
}

pj_uint32_t received_packets(pjsua_call_id call) {
    pjsua_stream_stat stat;
    return pjsua_call_get_stream_stat(call, 0, &stat) == PJ_SUCCESS ? stat.rtcp.rx.pkt : 0;
}

std::string print_sdp(const pjmedia_sdp_session* sdp) {
    std::array<char, 4096> text{};
    // The SDP must fit in 4096 bytes; any non-positive result, a failure to print, gives an empty
    // string.
    const int length = pjmedia_sdp_print(sdp, text.data(), text.size());
    return length > 0 ? std::string(text.data(), static_cast<std::size_t>(length)) : std::string();
}
