// The gateway's running state: its two sides (transport, account, peer), the codecs of the link,
// and the pairs of call legs it carries. pjsua calls every callback on the one thread that polls
// its events (no worker threads), so the state needs no lock.
#pragma once

#include "gateway/options.h"

#include <pjsua-lib/pjsua.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kwgate {

enum class Side { local = 0, link = 1 };

constexpr Side other_side(Side side) {
    return side == Side::local ? Side::link : Side::local;
}
constexpr const char* side_name(Side side) {
    return side == Side::local ? "local" : "link";
}

struct SideEndpoint {
    pjsua_transport_id transport = PJSUA_INVALID_ID;
    pjsua_acc_id account = PJSUA_INVALID_ID;
    pj_sockaddr address{};        // where the transport listens
    std::optional<HostPort> peer; // where calls placed on this side go
};

// One leg of a pair: a pjsua call and how far it got.
struct Leg {
    pjsua_call_id call = PJSUA_INVALID_ID;
    bool answered = false; // a final 2xx sent (incoming) or received (outgoing)
    bool ended = false;    // disconnected
    bool media_up = false; // its media is active in the conference bridge
    bool ringing_sent = false;
    // What its stream had received when last looked at (RTP packets and RTCP reports), and
    // when that last changed: a leg whose far end is gone receives neither.
    std::uint64_t media_received = 0;
    std::chrono::steady_clock::time_point media_seen{};
};

struct CallPair {
    unsigned number = 0; // for the log, counting from 1
    Side origin = Side::local;
    Leg incoming;
    Leg outgoing;
    bool bridged = false;
};

class Gateway {
  public:
    explicit Gateway(GatewayOptions options) : options_(std::move(options)) {}

    const GatewayOptions& options() const { return options_; }
    SideEndpoint& endpoint(Side side) { return sides_[static_cast<int>(side)]; }
    const std::vector<std::string>& link_codecs() const { return link_codecs_; }
    void set_link_codecs(std::vector<std::string> codecs) { link_codecs_ = std::move(codecs); }
    unsigned max_pairs() const { return max_pairs_; }
    void set_max_pairs(unsigned pairs) { max_pairs_ = pairs; }

    // The side whose transport received the message, if either.
    std::optional<Side> side_of_transport(const pjsip_transport* transport) const;
    // The side a call belongs to, by its account.
    std::optional<Side> side_of_call(pjsua_call_id call) const;

    std::size_t pair_count() const { return pairs_.size(); }
    bool stopping() const { return stopping_; }

    // pjsua's callbacks.
    void on_incoming_call(pjsua_acc_id account, pjsua_call_id call, pjsip_rx_data* request);
    void on_call_state(pjsua_call_id call);
    void on_call_media_state(pjsua_call_id call);
    void on_call_sdp_created(pjsua_call_id call, pjmedia_sdp_session* sdp,
                             const pjmedia_sdp_session* remote);
    void on_stream_destroyed(pjsua_call_id call, pjmedia_stream* stream);

    // Ends every call (BYE, CANCEL or a final refusal) and takes no new ones.
    void stop();

    // Ends, with BYE on both legs, the calls one of whose legs has received neither RTP nor
    // RTCP for the media timeout. Called every second or so from the polling loop.
    void end_silent_calls(std::chrono::steady_clock::time_point now);

  private:
    CallPair* pair_of(pjsua_call_id call);
    void leg_ended(CallPair& pair, Leg& leg, Leg& partner, const pjsua_call_info& info);
    void outgoing_progress(CallPair& pair, const pjsua_call_info& info);
    void log_established(const CallPair& pair);
    void end_leg(Leg& leg, int status);
    void end_pair(unsigned number, int caller_status);

    GatewayOptions options_;
    std::array<SideEndpoint, 2> sides_;
    std::vector<std::string> link_codecs_;
    unsigned max_pairs_ = 0;
    unsigned next_number_ = 1;
    bool stopping_ = false;
    std::map<unsigned, CallPair> pairs_; // by number
};

// The status the caller gets when the far leg failed with `far_status` before answering.
int status_for_caller(int far_status);

// Registers the module that refuses INVITEs before pjsua takes them: 503 at capacity or while
// stopping, 488 for an offer with no codec the side takes, 480 when the side has nowhere to go.
pj_status_t register_admission(Gateway& gateway);

} // namespace kwgate
