// A pjsua user agent for the call tests, on 127.0.0.1 with no sound device: the test ticks the
// conference bridge itself, one frame at a time, so that it is the call's sound clock. Also the
// fixture base that takes pjsua down, and puts the qelm configuration back, however a test ends.
#pragma once

#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// What the agent is started with. The media settings the call tests share are fixed: one
// channel, no VAD, no echo canceller, no ICE, and a jitter buffer that drops nothing (the test
// hands it packets in time).
struct PjsuaAgentSettings {
    unsigned rate = 8000;       // the bridge's clock rate and the sound clock rate
    unsigned frame_ms = 20;     // the bridge's frame time: one tick
    const char* user = "kw";    // the account's user part, sip:USER@127.0.0.1:PORT
    pjsua_callback callbacks{}; // the test's callbacks, those it leaves null unset
    unsigned log_level = 1;     // pjsua's log level, on the console and to on_log
    void (*on_log)(int level, const char* data, int length) = nullptr;
    int jitter_ms = -1;             // a fixed jitter-buffer delay; -1 for pjmedia's adaptive one
    pjsip_module* module = nullptr; // registered with the SIP endpoint, before the transport
    // The qelm 3D modes' response file, set as an application sets it; nullptr leaves it unset.
    const char* response_path = nullptr;
};

// A started agent: pjsua running, the qelm factory registered, one UDP transport on a free port
// of 127.0.0.1 and one account on it, the bridge's master port in place of a sound device.
struct PjsuaAgent {
    std::string error; // the step that failed and why; empty when the agent started
    std::string uri;   // the account's own address
    unsigned sip_port = 0;
    pjsua_acc_id account = PJSUA_INVALID_ID;
    pjmedia_port* bridge = nullptr;

    bool started() const { return error.empty(); }
};

// Starts pjsua as settings say. A failed start leaves pjsua for stop_pjsua to destroy.
PjsuaAgent start_pjsua_agent(const PjsuaAgentSettings& settings);

// Destroys pjsua if it is running.
void stop_pjsua();

// The qelm configuration back to its defaults, for the next test in this process.
void reset_qelm_config();

// Gives codecs whose identifiers start with id the highest priority (the others keep theirs).
bool prefer_codec(const std::string& id);

// Calls between the test's own ends: the calling side plays a file into its call, the answering
// side records what it receives. Written on pjsua's threads, read by the test.
struct PlayRecordCalls {
    std::atomic<pjsua_call_id> caller{PJSUA_INVALID_ID}; // the latest call placed
    std::atomic<pjsua_call_id> callee{PJSUA_INVALID_ID}; // the latest call answered
    std::atomic<pjsua_player_id> player{PJSUA_INVALID_ID};
    std::atomic<pjsua_recorder_id> recorder{PJSUA_INVALID_ID};
    std::atomic<int> media_ready{0}; // calls whose media became active
};

// Calls uri as the playing side: the call's id, kept as calls.caller too, or PJSUA_INVALID_ID.
pjsua_call_id place_call(PlayRecordCalls& calls, pjsua_acc_id account, const std::string& uri);

// Whether the call is one place_call made: its user data tells it from an answered one from the
// first callback on, before place_call has returned its id.
bool is_placed_call(pjsua_call_id call);

// For on_incoming_call: answers 200 and keeps the call as calls.callee.
void answer_call(PlayRecordCalls& calls, pjsua_call_id call);

// For on_call_media_state: once the call's media is active, the player goes into a placed call
// and an answered call into the recorder (each if created), and the call counts in media_ready.
void connect_call_media(PlayRecordCalls& calls, pjsua_call_id call);

// One tick of the conference bridge: every port gives and takes one frame of samples.
bool tick_bridge(pjmedia_port* bridge, std::vector<int16_t>& samples);

// The RTP packets a call's first stream has sent and received; a stream counts a packet as
// received only after it has put it in its jitter buffer.
pj_uint32_t sent_packets(pjsua_call_id call);
pj_uint32_t received_packets(pjsua_call_id call);

// The SDP as text, or an empty string when it does not print.
std::string print_sdp(const pjmedia_sdp_session* sdp);

// Polls done until it holds or a minute has passed: a bound for a stuck step, far above what any
// step takes on a loaded machine; it never decides a verdict by itself.
template <typename Condition> bool wait_until(Condition done) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A call test's fixture: the record its callbacks write lives as long as the test and is reached
// through slot, a pointer of the test's; however the test ends, pjsua is destroyed before the
// record goes, and the qelm configuration is reset.
template <typename Record, typename Base = ::testing::Test> class PjsuaCallFixture : public Base {
  protected:
    explicit PjsuaCallFixture(Record*& slot) : slot_(slot) {}
    void SetUp() override { slot_ = &record_; }
    void TearDown() override {
        stop_pjsua();
        slot_ = nullptr;
        reset_qelm_config();
    }

    Record record_;

  private:
    Record*& slot_;
};
