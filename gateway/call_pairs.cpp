// The back-to-back calls: a call arriving on one side is placed on the other towards that side's
// peer, the caller is answered once the far end answers (or refused with the far end's status),
// the two legs' media meet in the conference bridge both ways, and either leg ending ends the
// other, as does a leg whose far end has stopped sending anything (no RTP, no RTCP).
#include "gateway/event_log.h"
#include "gateway/gateway.h"
#include "gateway/sdp_policy.h"

#include <string>
#include <utility>

namespace kwgate {
namespace {

std::string text_of(const pj_str_t& text) {
    return std::string(text.ptr, static_cast<std::size_t>(text.slen));
}

std::string pair_name(const CallPair& pair) {
    return "call " + std::to_string(pair.number);
}

// The user part of the request URI: the number or name being called.
std::string called_user(const pjsip_rx_data* request) {
    const pjsip_uri* uri = request->msg_info.msg->line.req.uri;
    if (!PJSIP_URI_SCHEME_IS_SIP(uri) && !PJSIP_URI_SCHEME_IS_SIPS(uri)) return {};
    const auto* sip_uri = static_cast<const pjsip_sip_uri*>(pjsip_uri_get_uri(uri));
    return text_of(sip_uri->user);
}

// "PCMU/8000" for the call's audio stream, or "none" while it has none.
std::string stream_codec(pjsua_call_id call) {
    pjsua_stream_info info;
    if (pjsua_call_get_stream_info(call, 0, &info) != PJ_SUCCESS || info.type != PJMEDIA_TYPE_AUDIO)
        return "none";
    return text_of(info.info.aud.fmt.encoding_name) + "/" +
           std::to_string(info.info.aud.fmt.clock_rate);
}

// RTP packets and RTCP reports the call's audio stream has received so far. RTP alone may stop
// while the far end is still there (the KW codecs send nothing for silence), but its RTCP keeps
// coming; every report it sends about what it received from us updates the transmit jitter.
std::uint64_t media_received(pjsua_call_id call) {
    pjsua_stream_stat stat;
    if (pjsua_call_get_stream_stat(call, 0, &stat) != PJ_SUCCESS) return 0;
    return std::uint64_t{stat.rtcp.rx.pkt} + static_cast<unsigned>(stat.rtcp.tx.jitter.n);
}

// Calls placed by the gateway carry audio alone: pjsua would add a text stream, whose clock
// thread takes a few hundred milliseconds to stop at every hang-up and holds the next call up.
pjsua_call_setting audio_only_setting() {
    pjsua_call_setting setting;
    pjsua_call_setting_default(&setting);
    setting.vid_cnt = 0;
    setting.txt_cnt = 0;
    return setting;
}

} // namespace

int status_for_caller(int far_status) {
    switch (far_status) {
    case PJSIP_SC_UNAUTHORIZED:
    case PJSIP_SC_PROXY_AUTHENTICATION_REQUIRED:
        return PJSIP_SC_BAD_GATEWAY; // the gateway holds no credentials to answer a challenge
    case PJSIP_SC_REQUEST_TIMEOUT:
        return PJSIP_SC_TEMPORARILY_UNAVAILABLE; // the far end never answered
    default:
        return far_status >= 400 && far_status < 700 ? far_status : PJSIP_SC_BAD_GATEWAY;
    }
}

std::optional<Side> Gateway::side_of_transport(const pjsip_transport* transport) const {
    if (transport == nullptr) return std::nullopt;
    for (Side side : {Side::local, Side::link}) {
        if (pj_sockaddr_cmp(&transport->local_addr, &sides_[static_cast<int>(side)].address) == 0)
            return side;
    }
    return std::nullopt;
}

std::optional<Side> Gateway::side_of_call(pjsua_call_id call) const {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS) return std::nullopt;
    for (Side side : {Side::local, Side::link})
        if (sides_[static_cast<int>(side)].account == info.acc_id) return side;
    return std::nullopt;
}

CallPair* Gateway::pair_of(pjsua_call_id call) {
    for (auto& [number, pair] : pairs_)
        if ((pair.incoming.call == call && !pair.incoming.ended) ||
            (pair.outgoing.call == call && !pair.outgoing.ended))
            return &pair;
    return nullptr;
}

void Gateway::on_incoming_call(pjsua_acc_id account, pjsua_call_id call, pjsip_rx_data* request) {
    const auto side = side_of_transport(request->tp_info.transport);
    const std::optional<Side> by_account = side_of_call(call);
    if (!side || !by_account || *side != *by_account) {
        // Only when the admission module could not place it: nothing to route it by.
        pjsua_call_hangup(call, PJSIP_SC_NOT_FOUND, nullptr, nullptr);
        return;
    }
    (void)account;
    const Side far_side = other_side(*side);
    SideEndpoint& far = endpoint(far_side);
    CallPair pair;
    pair.number = next_number_++;
    pair.origin = *side;
    pair.incoming.call = call;
    const std::string user = called_user(request);
    pjsua_call_info info;
    pjsua_call_get_info(call, &info);
    std::string offer = "no offer";
    if (request->msg_info.msg->body != nullptr) {
        pjmedia_sdp_session* sdp = nullptr;
        const pjsip_msg_body* body = request->msg_info.msg->body;
        if (pjmedia_sdp_parse(request->tp_info.pool, static_cast<char*>(body->data), body->len,
                              &sdp) == PJ_SUCCESS)
            offer = describe_codecs(
                audio_codecs(*sdp, pjmedia_endpt_get_codec_mgr(pjsua_get_pjmedia_endpt())));
    }
    log_event(pair_name(pair) + " incoming on " + side_name(*side) + " from " +
              text_of(info.remote_info) + " to " + text_of(info.local_info) + ", offer " + offer);
    if (!far.peer || stopping_) {
        const int status =
            stopping_ ? PJSIP_SC_SERVICE_UNAVAILABLE : PJSIP_SC_TEMPORARILY_UNAVAILABLE;
        log_event(pair_name(pair) + " refused with " + std::to_string(status));
        pjsua_call_hangup(call, static_cast<unsigned>(status), nullptr, nullptr);
        return;
    }
    const std::string target =
        "sip:" + (user.empty() ? std::string() : user + "@") + far.peer->text();
    pj_str_t target_text = pj_str(const_cast<char*>(target.c_str()));
    const pjsua_call_setting setting = audio_only_setting();
    pjsua_call_id outgoing = PJSUA_INVALID_ID;
    const pj_status_t status =
        pjsua_call_make_call(far.account, &target_text, &setting, nullptr, nullptr, &outgoing);
    if (status != PJ_SUCCESS) {
        char reason[PJ_ERR_MSG_SIZE];
        pj_strerror(status, reason, sizeof reason);
        log_event(pair_name(pair) + " refused with 502: cannot call " + target + ": " + reason);
        pjsua_call_hangup(call, PJSIP_SC_BAD_GATEWAY, nullptr, nullptr);
        return;
    }
    pair.outgoing.call = outgoing;
    log_event(pair_name(pair) + " routed to " + target + " on " + side_name(far_side));
    pairs_.emplace(pair.number, pair);
}

void Gateway::outgoing_progress(CallPair& pair, const pjsua_call_info& info) {
    if (pair.incoming.ended || pair.incoming.answered) return;
    if (info.state == PJSIP_INV_STATE_EARLY && !pair.incoming.ringing_sent) {
        pair.incoming.ringing_sent = true;
        pjsua_call_answer(pair.incoming.call, PJSIP_SC_RINGING, nullptr, nullptr);
    } else if (info.state == PJSIP_INV_STATE_CONFIRMED) {
        pair.outgoing.answered = true;
        const pj_status_t status =
            pjsua_call_answer(pair.incoming.call, PJSIP_SC_OK, nullptr, nullptr);
        if (status != PJ_SUCCESS) {
            log_event(pair_name(pair) + " cannot answer the caller; ending it with 488");
            end_leg(pair.incoming, PJSIP_SC_NOT_ACCEPTABLE_HERE); // ends the far leg too
            return;
        }
        pair.incoming.answered = true;
    }
}

void Gateway::end_leg(Leg& leg, int status) {
    if (leg.ended || leg.call == PJSUA_INVALID_ID) return;
    pjsua_call_hangup(leg.call, static_cast<unsigned>(status), nullptr, nullptr);
}

void Gateway::log_established(const CallPair& pair) {
    const Leg& local = pair.origin == Side::local ? pair.incoming : pair.outgoing;
    const Leg& link = pair.origin == Side::local ? pair.outgoing : pair.incoming;
    log_event(pair_name(pair) + " established: local " + stream_codec(local.call) + ", link " +
              stream_codec(link.call));
}

void Gateway::leg_ended(CallPair& pair, Leg& leg, Leg& partner, const pjsua_call_info& info) {
    leg.ended = true;
    const bool is_incoming = &leg == &pair.incoming;
    const Side side = is_incoming ? pair.origin : other_side(pair.origin);
    const int status = info.last_status;
    log_event(pair_name(pair) + " " + side_name(side) + " leg ended: " + std::to_string(status) +
              " " + text_of(info.last_status_text) +
              (leg.answered ? " after " + std::to_string(info.connect_duration.sec) + " s" : ""));
    // Ending the partner may come back here for it and erase the pair: find it again after.
    const unsigned number = pair.number;
    if (!partner.ended && partner.call != PJSUA_INVALID_ID) {
        if (!is_incoming && !partner.answered) {
            const int refusal = status_for_caller(status);
            log_event(pair_name(pair) + " refused with " + std::to_string(refusal));
            end_leg(partner, refusal);
        } else {
            end_leg(partner, 0);
        }
    }
    const auto found = pairs_.find(number);
    if (found == pairs_.end()) return;
    const CallPair& left = found->second;
    const auto done = [](const Leg& l) { return l.ended || l.call == PJSUA_INVALID_ID; };
    if (done(left.incoming) && done(left.outgoing)) {
        log_event(pair_name(left) + " ended");
        pairs_.erase(found);
    }
}

void Gateway::on_call_state(pjsua_call_id call) {
    CallPair* pair = pair_of(call);
    pjsua_call_info info;
    if (pair == nullptr || pjsua_call_get_info(call, &info) != PJ_SUCCESS) return;
    const bool is_incoming = pair->incoming.call == call && !pair->incoming.ended;
    Leg& leg = is_incoming ? pair->incoming : pair->outgoing;
    Leg& partner = is_incoming ? pair->outgoing : pair->incoming;
    if (info.state == PJSIP_INV_STATE_DISCONNECTED) {
        leg_ended(*pair, leg, partner, info);
        return;
    }
    if (!is_incoming) outgoing_progress(*pair, info);
    if (is_incoming && info.state == PJSIP_INV_STATE_CONFIRMED) log_established(*pair);
}

void Gateway::on_call_media_state(pjsua_call_id call) {
    CallPair* pair = pair_of(call);
    pjsua_call_info info;
    if (pair == nullptr || pjsua_call_get_info(call, &info) != PJ_SUCCESS) return;
    Leg& leg = pair->incoming.call == call ? pair->incoming : pair->outgoing;
    leg.media_up = info.media_status == PJSUA_CALL_MEDIA_ACTIVE;
    if (leg.media_up) { // the media timeout counts from here
        leg.media_received = media_received(call);
        leg.media_seen = std::chrono::steady_clock::now();
    }
    if (!pair->incoming.media_up || !pair->outgoing.media_up) return;
    const pjsua_conf_port_id incoming = pjsua_call_get_conf_port(pair->incoming.call);
    const pjsua_conf_port_id outgoing = pjsua_call_get_conf_port(pair->outgoing.call);
    if (pjsua_conf_connect(incoming, outgoing) != PJ_SUCCESS ||
        pjsua_conf_connect(outgoing, incoming) != PJ_SUCCESS) {
        log_event(pair_name(*pair) + " cannot bridge its legs; ending it");
        end_leg(pair->incoming, 0); // ends the far leg too
        return;
    }
    pair->bridged = true;
}

void Gateway::on_call_sdp_created(pjsua_call_id call, pjmedia_sdp_session* sdp,
                                  const pjmedia_sdp_session* remote) {
    const auto side = side_of_call(call);
    if (!side) return;
    pjmedia_codec_mgr* codecs = pjmedia_endpt_get_codec_mgr(pjsua_get_pjmedia_endpt());
    if (*side == Side::link)
        keep_only_codecs(*sdp, codecs, link_codecs_);
    else if (remote == nullptr)
        drop_kw_codecs(*sdp, codecs); // an offer of ours on the local side: its own codecs only
}

void Gateway::on_stream_destroyed(pjsua_call_id call, pjmedia_stream* stream) {
    CallPair* pair = pair_of(call);
    pjmedia_rtcp_stat stat;
    pjmedia_jb_state jitter;
    if (pair == nullptr || pjmedia_stream_get_stat(stream, &stat) != PJ_SUCCESS ||
        pjmedia_stream_get_stat_jbuf(stream, &jitter) != PJ_SUCCESS)
        return;
    const Side side = pair->incoming.call == call ? pair->origin : other_side(pair->origin);
    // What an operator asks first of a call that sounded wrong.
    log_event(pair_name(*pair) + " " + side_name(side) + " leg RTP: sent " +
              std::to_string(stat.tx.pkt) + ", received " + std::to_string(stat.rx.pkt) +
              ", lost " + std::to_string(stat.rx.loss) + ", late or early " +
              std::to_string(jitter.discard) + ", concealed " + std::to_string(jitter.lost) +
              ", jitter buffer empty " + std::to_string(jitter.empty) + " time(s)");
}

void Gateway::stop() {
    if (stopping_) return;
    stopping_ = true;
    log_event("stopping: ending " + std::to_string(pairs_.size()) + " call(s)");
    // Hanging up re-enters on_call_state, which may erase pairs: work on their numbers.
    std::vector<unsigned> numbers;
    for (const auto& [number, pair] : pairs_)
        numbers.push_back(number);
    for (unsigned number : numbers)
        end_pair(number, PJSIP_SC_SERVICE_UNAVAILABLE);
}

void Gateway::end_pair(unsigned number, int caller_status) {
    auto found = pairs_.find(number);
    if (found == pairs_.end()) return;
    // The caller first (BYE, or caller_status for a call still being set up); ending it ends
    // the far leg (BYE or CANCEL), which is ended here too if it is still up.
    CallPair& pair = found->second;
    end_leg(pair.incoming, pair.incoming.answered ? 0 : caller_status);
    found = pairs_.find(number);
    if (found != pairs_.end()) end_leg(found->second.outgoing, 0);
}

void Gateway::end_silent_calls(std::chrono::steady_clock::time_point now) {
    const auto timeout = std::chrono::seconds(options_.media_timeout);
    if (timeout.count() == 0) return;
    // Ending a pair erases it: note which first, end them after.
    std::vector<std::pair<unsigned, Side>> silent;
    for (auto& [number, pair] : pairs_) {
        if (!pair.bridged) continue;
        for (Leg* leg : {&pair.incoming, &pair.outgoing}) {
            if (leg->ended || !leg->media_up) continue;
            const std::uint64_t received = media_received(leg->call);
            if (received != leg->media_received) {
                leg->media_received = received;
                leg->media_seen = now;
            } else if (now - leg->media_seen >= timeout) {
                const bool is_incoming = leg == &pair.incoming;
                silent.emplace_back(number, is_incoming ? pair.origin : other_side(pair.origin));
                break;
            }
        }
    }
    for (const auto& [number, side] : silent) {
        log_event("call " + std::to_string(number) + " " + side_name(side) +
                  " leg received neither RTP nor RTCP for " +
                  std::to_string(options_.media_timeout) + " s: ending the call");
        end_pair(number, PJSIP_SC_SERVICE_UNAVAILABLE);
    }
}

} // namespace kwgate
