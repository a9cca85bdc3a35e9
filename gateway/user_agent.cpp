// pjsua set up as the gateway needs it: no worker threads (the main loop polls SIP and RTP), a
// conference bridge at the link mode's rate and frame time clocked by the null sound device, one
// UDP transport and one account per side, and the KW codecs registered with the link's mode first.
#include "gateway/user_agent.h"

#include "gateway/sdp_policy.h"

#include <kwcodec/pjmedia_qelm.h>

#include <algorithm>

namespace kwgate {
namespace {

Gateway* running_gateway = nullptr;

void incoming_call(pjsua_acc_id account, pjsua_call_id call, pjsip_rx_data* request) {
    running_gateway->on_incoming_call(account, call, request);
}
void call_state(pjsua_call_id call, pjsip_event*) {
    running_gateway->on_call_state(call);
}
void call_media_state(pjsua_call_id call) {
    running_gateway->on_call_media_state(call);
}
void call_sdp_created(pjsua_call_id call, pjmedia_sdp_session* sdp, pj_pool_t*,
                      const pjmedia_sdp_session* remote) {
    running_gateway->on_call_sdp_created(call, sdp, remote);
}
void stream_destroyed(pjsua_call_id call, pjmedia_stream* stream, unsigned) {
    running_gateway->on_stream_destroyed(call, stream);
}
// A call takes the account of the side it arrived on, so that its answer's Contact and its RTP
// address are that side's.
void find_account(const pjsip_rx_data* request, pjsua_acc_id* account) {
    const auto side = running_gateway->side_of_transport(request->tp_info.transport);
    if (side) *account = running_gateway->endpoint(*side).account;
}

std::string failure(const char* what, pj_status_t status) {
    char reason[PJ_ERR_MSG_SIZE];
    pj_strerror(status, reason, sizeof reason);
    return std::string(what) + ": " + reason;
}

bool is_any_address(const std::string& host) {
    return host.empty() || host == "0.0.0.0" || host == "::";
}

std::string add_side(Gateway& gateway, Side side, const HostPort& listen) {
    const GatewayOptions& options = gateway.options();
    SideEndpoint& endpoint = gateway.endpoint(side);
    pjsua_transport_config transport;
    pjsua_transport_config_default(&transport);
    transport.port = listen.port;
    if (!is_any_address(listen.host))
        transport.bound_addr = pj_str(const_cast<char*>(listen.host.c_str()));
    const pjsip_transport_type_e type =
        listen.host.find(':') != std::string::npos ? PJSIP_TRANSPORT_UDP6 : PJSIP_TRANSPORT_UDP;
    pj_status_t status = pjsua_transport_create(type, &transport, &endpoint.transport);
    if (status != PJ_SUCCESS)
        return failure(("cannot listen on " + listen.text() + " (" + side_name(side) + ")").c_str(),
                       status);
    pjsua_transport_info info;
    pjsua_transport_get_info(endpoint.transport, &info);
    endpoint.address = info.local_addr;

    pjsua_acc_config account;
    pjsua_acc_config_default(&account);
    const std::string id =
        "sip:kwgate@" +
        std::string(info.local_name.host.ptr, static_cast<std::size_t>(info.local_name.host.slen)) +
        ":" + std::to_string(info.local_name.port);
    account.id = pj_str(const_cast<char*>(id.c_str()));
    account.transport_id = endpoint.transport;
    account.rtp_cfg.port = options.rtp_port;
    if (!is_any_address(listen.host))
        account.rtp_cfg.bound_addr = pj_str(const_cast<char*>(listen.host.c_str()));
    account.allow_contact_rewrite = PJ_FALSE;
    account.allow_via_rewrite = PJ_FALSE;
    status = pjsua_acc_add(&account, side == Side::local, &endpoint.account);
    return status == PJ_SUCCESS ? std::string() : failure("cannot add the SIP account", status);
}

// The link's codecs must exist and be usable: mode first, fallbacks after, at the highest
// priorities so that an answer on the link side prefers them in that order.
std::string configure_codecs(Gateway& gateway, bool& usage_error) {
    const GatewayOptions& options = gateway.options();
    pj_status_t status = pjmedia_codec_qelm_init(pjsua_get_pjmedia_endpt());
    pjmedia_codec_qelm_config qelm;
    if (status == PJ_SUCCESS) status = pjmedia_codec_qelm_get_config(&qelm);
    if (status == PJ_SUCCESS && !options.hrir.empty()) {
        qelm.hrir_path = pj_str(const_cast<char*>(options.hrir.c_str()));
        status = pjmedia_codec_qelm_set_config(&qelm);
    }
    if (status != PJ_SUCCESS) return failure("cannot register the KW codecs", status);
    std::vector<std::string> names{options.mode};
    for (const std::string& name : options.fallbacks)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    pjmedia_codec_mgr* codecs = pjmedia_endpt_get_codec_mgr(pjsua_get_pjmedia_endpt());
    int priority = PJMEDIA_CODEC_PRIO_HIGHEST;
    for (const std::string& name : names) {
        const std::string prefix = name + "/";
        pj_str_t id = pj_str(const_cast<char*>(prefix.c_str()));
        const pjmedia_codec_info* infos[4];
        unsigned priorities[4];
        unsigned count = PJ_ARRAY_SIZE(infos);
        if (pjmedia_codec_mgr_find_codecs_by_id(codecs, &id, &count, infos, priorities) !=
                PJ_SUCCESS ||
            count == 0) {
            usage_error = true;
            return "unknown codec " + name;
        }
        if (priorities[0] == PJMEDIA_CODEC_PRIO_DISABLED) {
            usage_error = true;
            return name + " cannot be used: its response file (--hrir) cannot be read";
        }
        pjsua_codec_set_priority(&id, static_cast<pj_uint8_t>(std::max(priority--, 1)));
    }
    gateway.set_link_codecs(std::move(names));
    // pjsua leaves linear PCM out of its offers and answers; a gateway takes any codec its
    // callers offer, mono linear PCM among them (the bridge is mono), after every other.
    pjsua_codec_info listed[64];
    unsigned count = PJ_ARRAY_SIZE(listed);
    if (pjsua_enum_codecs(listed, &count) == PJ_SUCCESS) {
        for (unsigned i = 0; i < count; ++i) {
            const std::string id(listed[i].codec_id.ptr,
                                 static_cast<std::size_t>(listed[i].codec_id.slen));
            if (id.starts_with("L16/") && id.ends_with("/1"))
                pjsua_codec_set_priority(&listed[i].codec_id, PJMEDIA_CODEC_PRIO_LOWEST);
        }
    }
    return {};
}

} // namespace

std::string start_user_agent(Gateway& gateway, bool& usage_error) {
    running_gateway = &gateway;
    const GatewayOptions& options = gateway.options();
    kw_mode mode;
    kw_mode_info mode_info;
    kw_mode_from_name(options.mode.c_str(), &mode);
    kw_mode_get_info(mode, &mode_info);

    pj_status_t status = pjsua_create();
    if (status != PJ_SUCCESS) return failure("cannot start pjsua", status);
    pjsua_config config;
    pjsua_config_default(&config);
    config.thread_cnt = 0;
    // Every slot the build has: a finished call keeps its slots until its BYE is answered, so
    // the gateway's own limit is kept by admission, not by pjsua's table.
    config.max_calls = PJSUA_MAX_CALLS;
    config.user_agent = pj_str(const_cast<char*>("kwgate/" KWGATE_VERSION));
    config.cb.on_incoming_call = &incoming_call;
    config.cb.on_call_state = &call_state;
    config.cb.on_call_media_state = &call_media_state;
    config.cb.on_call_sdp_created = &call_sdp_created;
    config.cb.on_acc_find_for_incoming = &find_account;
    config.cb.on_stream_destroyed = &stream_destroyed;
    pjsua_logging_config logging;
    pjsua_logging_config_default(&logging);
    logging.level = static_cast<unsigned>(options.log_level);
    logging.console_level = static_cast<unsigned>(options.log_level);
    pjsua_media_config media;
    pjsua_media_config_default(&media);
    media.thread_cnt = 0;
    media.clock_rate = mode_info.sample_rate;
    media.snd_clock_rate = mode_info.sample_rate;
    media.audio_frame_ptime = mode_info.frame_ms;
    media.channel_count = 1;
    media.no_vad = PJ_TRUE;
    media.ec_tail_len = 0;
    media.enable_ice = PJ_FALSE;
    if (options.jitter_ms > 0) {
        // A fixed delay that never drops what arrives early: the frames leave in the order and
        // number they came.
        const int jitter = static_cast<int>(options.jitter_ms);
        media.jb_init = media.jb_min_pre = media.jb_max_pre = jitter;
        media.jb_max = jitter * 4 + 1000;
        media.jb_discard_algo = PJMEDIA_JB_DISCARD_NONE;
    }
    status = pjsua_init(&config, &logging, &media);
    if (status != PJ_SUCCESS) return failure("cannot start pjsua", status);
    if (auto error = add_side(gateway, Side::local, options.local_listen); !error.empty())
        return error;
    if (auto error = add_side(gateway, Side::link, options.link_listen); !error.empty())
        return error;
    gateway.endpoint(Side::link).peer = options.link_peer;
    gateway.endpoint(Side::local).peer = options.local_peer;
    status = register_admission(gateway);
    if (status != PJ_SUCCESS) return failure("cannot register the admission module", status);
    status = pjsua_start();
    if (status != PJ_SUCCESS) return failure("cannot start pjsua", status);
    if (auto error = configure_codecs(gateway, usage_error); !error.empty()) return error;
    // No sound card: the null device's clock drives the conference bridge.
    status = pjsua_set_null_snd_dev();
    return status == PJ_SUCCESS ? std::string() : failure("cannot start the media clock", status);
}

} // namespace kwgate
