// What kwgate answers when it cannot carry a call, and how it stops: two gateways (G1 over a KWAV6
// link to G2, which takes KWEV6 only and one call at a time, and routes its local side nowhere)
// and one pjsua end that calls them. Each refusal must carry its own SIP status back to the
// caller; OPTIONS, which proxies probe gateways with, is answered on both sides; SIGTERM ends the
// calls up with BYE on both legs and the program exits 0.
#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway_test_end.h"
#include "support/scratch_dir.h"

namespace {

class GatewayRefusalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EndSettings settings;
        end_port_ = start_end(settings, end_, account_, bridge_);
        ASSERT_NE(end_port_, 0u) << "the end's user agent did not start";
        g1_local_ = free_udp_port();
        g1_link_ = free_udp_port();
        g2_local_ = free_udp_port();
        g2_link_ = free_udp_port();
        g1_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--local-listen", loopback(g1_local_), "--link-listen",
                                     loopback(g1_link_), "--link-peer", loopback(g2_link_),
                                     "--mode", "kwav6", "--ready-file", "g1.ready"},
            scratch_.path() / "g1.log");
        g2_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--local-listen", loopback(g2_local_), "--link-listen",
                                     loopback(g2_link_), "--local-peer", loopback(end_port_),
                                     "--mode", "kwev6", "--max-calls", "1", "--ready-file",
                                     "g2.ready"},
            scratch_.path() / "g2.log");
        ASSERT_TRUE(g1_->started() && g2_->started());
        ASSERT_TRUE(wait_until([&] {
            return std::filesystem::exists("g1.ready") && std::filesystem::exists("g2.ready");
        })) << g1_->log()
            << g2_->log();
    }
    void TearDown() override {
        if (pjsua_get_state() != PJSUA_STATE_NULL) pjsua_destroy();
    }

    // Calls the port offering the codec; the caller's final status.
    int final_status_of_call(unsigned port, const char* codec) {
        if (!offer_only(codec)) return -1;
        if (call_port(account_, port) == PJSUA_INVALID_ID) return -1;
        if (!wait_until([&] { return end_.caller_disconnected.load(); })) return -1;
        return end_.caller_final_status;
    }

    // Holds one call through G2's link side to the end, answered; whether it came up.
    bool hold_call_through_g2() {
        // The end offers KWEV6 (all G2's link side takes) and answers G2's local side in PCMU.
        if (!offer_only("KWEV6/")) return false;
        pj_str_t pcmu = pj_str(const_cast<char*>("PCMU/"));
        pjsua_codec_set_priority(&pcmu, PJMEDIA_CODEC_PRIO_NORMAL);
        return call_port(account_, g2_link_) != PJSUA_INVALID_ID &&
               wait_until([&] { return end_.media_ready == 2; });
    }

    ScratchDir scratch_{"kwgate-refusal"};
    EndRecord end_;
    pjsua_acc_id account_ = PJSUA_INVALID_ID;
    pjmedia_port* bridge_ = nullptr;
    unsigned end_port_ = 0;
    unsigned g1_local_ = 0, g1_link_ = 0, g2_local_ = 0, g2_link_ = 0;
    std::unique_ptr<GatewayProcess> g1_, g2_;
};

// The status line of the answer to an OPTIONS request sent to the port, or "" for none within
// a minute.
std::string options_answer(unsigned port) {
    const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string local = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string target = "sip:127.0.0.1:" + std::to_string(port);
    const std::string request = "OPTIONS " + target +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP " +
                                local +
                                ";branch=z9hG4bK-kwgate-probe;rport\r\n"
                                "Max-Forwards: 70\r\n"
                                "From: <sip:probe@" +
                                local +
                                ">;tag=probe\r\n"
                                "To: <" +
                                target +
                                ">\r\n"
                                "Call-ID: kwgate-probe@127.0.0.1\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Content-Length: 0\r\n\r\n";
    address.sin_port = htons(static_cast<uint16_t>(port));
    sendto(socket_fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    timeval timeout{60, 0}; // a bound for a gateway that never answers
    setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char answer[4096];
    const ssize_t received = recv(socket_fd, answer, sizeof answer, 0);
    close(socket_fd);
    if (received <= 0) return {};
    const std::string text(answer, static_cast<std::size_t>(received));
    return text.substr(0, text.find("\r\n"));
}

TEST_F(GatewayRefusalTest, RefusesWhatItCannotCarryWithItsStatus) {
    struct Refusal {
        const char* what;
        unsigned port;
        const char* codec;
        int status;
    };
    const Refusal refusals[] = {
        {"the link peer takes none of the link's codecs: its 488 comes back", g1_local_,
         "PCMU/8000/", 488},
        {"an offer without the link's codec", g2_link_, "PCMU/8000/", 488},
        {"a side that routes nowhere", g2_local_, "PCMU/8000/", 480},
    };
    for (const Refusal& refusal : refusals)
        EXPECT_EQ(final_status_of_call(refusal.port, refusal.codec), refusal.status)
            << refusal.what << "\n"
            << g1_->log() << g2_->log();

    ASSERT_TRUE(hold_call_through_g2()) << g2_->log();
    EXPECT_EQ(final_status_of_call(g2_link_, "KWEV6/"), 503) << "at capacity\n" << g2_->log();
    const int ended = end_.calls_disconnected;
    pjsua_call_hangup_all();
    EXPECT_TRUE(wait_until([&] { return end_.calls_disconnected == ended + 2; }));
    EXPECT_NE(g2_->log().find("refused a call from"), std::string::npos) << g2_->log();
}

// G2 carries one call at a time. The legs of its last call stay in pjsua's table until G2's BYE
// to the end is answered, which a call placed the moment the caller hung up comes before: that
// call is carried, not refused for want of a table slot.
TEST_F(GatewayRefusalTest, CarriesACallPlacedTheMomentTheLastOneEnded) {
    ASSERT_TRUE(hold_call_through_g2()) << g2_->log();
    const int ended = end_.calls_disconnected;
    pjsua_call_hangup(end_.caller, 0, nullptr, nullptr);
    ASSERT_NE(call_port(account_, g2_link_), PJSUA_INVALID_ID);
    EXPECT_TRUE(wait_until([&] { return end_.media_ready == 4 || end_.caller_disconnected; }));
    EXPECT_EQ(end_.media_ready.load(), 4)
        << "the second call ended with " << end_.caller_final_status << "\n"
        << g2_->log();
    pjsua_call_hangup_all();
    EXPECT_TRUE(wait_until([&] { return end_.calls_disconnected == ended + 4; }));
}

TEST_F(GatewayRefusalTest, AnswersOptionsOnBothSides) {
    for (unsigned port : {g1_local_, g1_link_})
        EXPECT_EQ(options_answer(port), "SIP/2.0 200 OK") << "port " << port;
}

TEST_F(GatewayRefusalTest, SigtermEndsEveryCallWithByeAndExitsZero) {
    ASSERT_TRUE(hold_call_through_g2()) << g2_->log();
    EXPECT_EQ(g2_->terminate(), 0) << g2_->log();
    // Both of the end's calls, the one into G2 and the one out of it, end with G2's BYE.
    EXPECT_TRUE(wait_until([&] { return end_.calls_disconnected == 2; }));
    EXPECT_EQ(end_.byes_received.load(), 2);
    const std::string log = g2_->log();
    EXPECT_NE(log.find("stopping: ending 1 call(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

} // namespace
