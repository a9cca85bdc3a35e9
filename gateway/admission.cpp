// The gateway's door: a SIP module that sees every new INVITE before pjsua does and refuses, with
// a final response of its own, the calls the gateway cannot carry (503 at capacity or while
// stopping, 488 when the offer has no codec that side takes, 480 when that side routes nowhere),
// so that a refused call never takes one of pjsua's call slots.
#include "gateway/event_log.h"
#include "gateway/gateway.h"
#include "gateway/sdp_policy.h"

#include <algorithm>

namespace kwgate {
namespace {

Gateway* admitted_gateway = nullptr;

// Whether the side takes at least one codec of the offer: any enabled codec on the local side,
// only the configured ones on the link side. No offer in the INVITE: the answer will carry ours.
bool offer_acceptable(Side side, const pjsip_rx_data* request, std::string& offered) {
    const pjsip_msg_body* body = request->msg_info.msg->body;
    if (body == nullptr || body->len == 0) return true;
    pjmedia_sdp_session* sdp = nullptr;
    if (pjmedia_sdp_parse(request->tp_info.pool, static_cast<char*>(body->data), body->len, &sdp) !=
        PJ_SUCCESS)
        return false;
    pjmedia_codec_mgr* codecs = pjmedia_endpt_get_codec_mgr(pjsua_get_pjmedia_endpt());
    const std::vector<SdpCodec> found = audio_codecs(*sdp, codecs);
    offered = describe_codecs(found);
    const auto& allowed = admitted_gateway->link_codecs();
    return std::any_of(found.begin(), found.end(), [&](const SdpCodec& codec) {
        if (!codec_enabled(codecs, codec)) return false;
        if (side == Side::local) return true;
        return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& name) {
            return pj_ansi_stricmp(name.c_str(), codec.name.c_str()) == 0;
        });
    });
}

void refuse(pjsip_rx_data* request, int status, const std::string& why) {
    const pjsip_from_hdr* from = request->msg_info.from;
    char from_text[256] = "";
    const int length =
        pjsip_uri_print(PJSIP_URI_IN_FROMTO_HDR, from->uri, from_text, sizeof from_text - 1);
    from_text[std::max(length, 0)] = '\0';
    log_event("refused a call from " + std::string(from_text) + " with " + std::to_string(status) +
              ": " + why);
    pjsip_endpt_respond(pjsua_get_pjsip_endpt(), nullptr, request, status, nullptr, nullptr,
                        nullptr, nullptr);
}

pj_bool_t on_rx_request(pjsip_rx_data* request) {
    const pjsip_msg* message = request->msg_info.msg;
    if (message->line.req.method.id != PJSIP_INVITE_METHOD || request->msg_info.to->tag.slen != 0)
        return PJ_FALSE; // not a new call: pjsua's, in its dialog
    Gateway& gateway = *admitted_gateway;
    const auto side = gateway.side_of_transport(request->tp_info.transport);
    if (!side) return PJ_FALSE;
    if (gateway.stopping()) {
        refuse(request, PJSIP_SC_SERVICE_UNAVAILABLE, "the gateway is stopping");
        return PJ_TRUE;
    }
    if (gateway.pair_count() >= gateway.max_pairs()) {
        refuse(request, PJSIP_SC_SERVICE_UNAVAILABLE,
               "at capacity, " + std::to_string(gateway.max_pairs()) + " call(s)");
        return PJ_TRUE;
    }
    // A call's slots stay taken in pjsua until its BYE is answered, after the gateway has let
    // the call go: a carried call needs two free slots, or its far leg could not be placed.
    const unsigned legs = pjsua_call_get_count(), leg_limit = pjsua_call_get_max_count();
    if (legs + 2 > leg_limit) {
        refuse(request, PJSIP_SC_SERVICE_UNAVAILABLE,
               "at capacity, " + std::to_string(legs) + " of pjsua's " + std::to_string(leg_limit) +
                   " call legs still taken");
        return PJ_TRUE;
    }
    std::string offered = "an unreadable offer";
    if (!offer_acceptable(*side, request, offered)) {
        refuse(request, PJSIP_SC_NOT_ACCEPTABLE_HERE,
               "no codec the " + std::string(side_name(*side)) + " side takes in " + offered);
        return PJ_TRUE;
    }
    if (!gateway.endpoint(other_side(*side)).peer) {
        refuse(request, PJSIP_SC_TEMPORARILY_UNAVAILABLE,
               std::string("no ") + side_name(other_side(*side)) + " peer to route to");
        return PJ_TRUE;
    }
    return PJ_FALSE;
}

pjsip_module admission_module = {
    nullptr,
    nullptr,
    {const_cast<char*>("mod-kwgate-admission"), 20},
    -1,
    PJSIP_MOD_PRIORITY_APPLICATION - 1, // before pjsua's own module
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &on_rx_request,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

pj_status_t register_admission(Gateway& gateway) {
    admitted_gateway = &gateway;
    return pjsip_endpt_register_module(pjsua_get_pjsip_endpt(), &admission_module);
}

} // namespace kwgate
