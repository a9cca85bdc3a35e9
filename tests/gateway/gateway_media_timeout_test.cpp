// A carried call whose far gateway is lost (SIGKILL: no BYE, no more RTP or RTCP) is ended by the
// gateway left: A carries the end's call over a KWAV6 link to B, which gives up on a leg that has
// received nothing for 2 s. The end plays a tone, looped, so that the link carries RTP all along
// (KWAV6 sends nothing for silence, and pjmedia's RTCP comes only every 5 s). Once A is killed,
// B ends both legs of the call with BYE, says why in its log, and takes the next call.
#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gateway_test_end.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

namespace {

class GatewayMediaTimeoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EndSettings settings;
        end_port_ = start_end(settings, end_, account_, bridge_);
        ASSERT_NE(end_port_, 0u) << "the end's user agent did not start";
        write_wav("tone.wav", settings.rate, 1, sine_440(settings.rate, 1.0));
        pj_str_t tone = pj_str(const_cast<char*>("tone.wav"));
        pjsua_player_id player = PJSUA_INVALID_ID;
        ASSERT_EQ(pjsua_player_create(&tone, 0, &player), PJ_SUCCESS); // looped
        end_.player = player;
        a_local_ = free_udp_port();
        const unsigned a_link = free_udp_port(), b_local = free_udp_port();
        b_link_ = free_udp_port();
        b_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--local-listen", loopback(b_local), "--link-listen",
                                     loopback(b_link_), "--local-peer", loopback(end_port_),
                                     "--mode", "kwav6", "--media-timeout", "2", "--ready-file",
                                     "b.ready"},
            scratch_.path() / "b.log");
        start_a(a_link);
        ASSERT_TRUE(b_->started());
        ASSERT_TRUE(wait_until([] { return std::filesystem::exists("b.ready"); })) << b_->log();
    }
    void TearDown() override {
        if (pjsua_get_state() != PJSUA_STATE_NULL) pjsua_destroy();
    }

    void start_a(unsigned a_link) {
        std::filesystem::remove("a.ready");
        a_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--local-listen", loopback(a_local_), "--link-listen",
                                     loopback(a_link), "--link-peer", loopback(b_link_), "--mode",
                                     "kwav6", "--ready-file", "a.ready"},
            scratch_.path() / "a.log");
        ASSERT_TRUE(a_->started());
        ASSERT_TRUE(wait_until([] { return std::filesystem::exists("a.ready"); })) << a_->log();
    }

    ScratchDir scratch_{"kwgate-media-timeout"};
    EndRecord end_;
    pjsua_acc_id account_ = PJSUA_INVALID_ID;
    pjmedia_port* bridge_ = nullptr;
    unsigned end_port_ = 0, a_local_ = 0, b_link_ = 0;
    std::unique_ptr<GatewayProcess> a_, b_;
};

TEST_F(GatewayMediaTimeoutTest, EndsTheCallOfALostPeerWithByeOnBothLegs) {
    ASSERT_NE(call_port(account_, a_local_), PJSUA_INVALID_ID);
    ASSERT_TRUE(wait_until([&] { return end_.media_ready == 2; })) << a_->log() << b_->log();
    a_->lose();
    // B's local leg is the end's answered call: B's BYE ends it.
    EXPECT_TRUE(wait_until([&] { return end_.byes_received == 1; })) << b_->log();
    const std::string log = b_->log();
    EXPECT_NE(log.find("call 1 link leg received neither RTP nor RTCP for 2 s: ending the call"),
              std::string::npos)
        << log;
    EXPECT_TRUE(wait_until([&] { return b_->log().find("call 1 ended") != std::string::npos; }))
        << b_->log();

    // The end's call into the lost A is its own to end; B, with nothing left of the lost call,
    // carries the next one from a new A.
    pjsua_call_hangup(end_.caller, 0, nullptr, nullptr);
    start_a(free_udp_port());
    ASSERT_NE(call_port(account_, a_local_), PJSUA_INVALID_ID);
    EXPECT_TRUE(wait_until([&] { return end_.media_ready == 4 || end_.caller_disconnected; }));
    EXPECT_EQ(end_.media_ready.load(), 4) << a_->log() << b_->log();
    pjsua_call_hangup_all();
}

} // namespace
