// KWE rate control driven by encoder outcomes: which frames go out, their rate header byte, the
// bits counted per period, the hold-off after ten full periods and the forced frames.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "encoder/kwe_rate_control.h"

namespace {

// What the encoder would report for a frame it is not forced to send.
struct EncoderOutcome {
    int silent = 0;
    int skip = 0;
};
constexpr EncoderOutcome kFull{0, 0};
constexpr EncoderOutcome kSilent{1, 0};
constexpr EncoderOutcome kUnchanged{0, 1};
// Silence after silence: left out, but a forced frame goes out as the one-byte frame.
constexpr EncoderOutcome kRepeatedSilence{1, 1};

enum class Sent { Full, OneByte, NotSent, HeldBack };

struct FrameResult {
    Sent sent;
    uint8_t header; // first byte of the frame buffer after the call
    int force;
};

// One frame through admission, the modelled encoder and the accounting.
FrameResult run_frame(KweRateControl& kwe, EncoderOutcome outcome) {
    const KweAdmission admission = kwe_admit(kwe);
    if (admission.held_back) return {Sent::HeldBack, 0, admission.force};
    // A forced frame is never reported as left out.
    const int skip = admission.force != 0 ? 0 : outcome.skip;
    std::array<uint8_t, 15> frame{};
    kwe_account(kwe, admission, frame, outcome.silent, skip);
    const Sent sent = skip != 0 ? Sent::NotSent : outcome.silent != 0 ? Sent::OneByte : Sent::Full;
    return {sent, frame[0], admission.force};
}

// The wrapper as kwe_init leaves it, counters at zero as a new encoder has them; no engine needed.
class KweRateControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kwe.history = fftw_array<double>(10);
        kwe.kwe_ready = 1;
    }

    KweRateControl kwe;
};

TEST_F(KweRateControlTest, FullFramesCycleEvery274FramesWithAForcedFrameAfterTheHoldOff) {
    constexpr int kCycle = 274;
    for (int i = 1; i <= 3 * kCycle + 30; ++i) {
        const FrameResult r = run_frame(kwe, kFull);
        const int position = (i - 1) % kCycle + 1;
        SCOPED_TRACE(i);
        if (position > 250) {
            ASSERT_EQ(r.sent, Sent::HeldBack);
        } else if (position == 1 && i > 1) {
            ASSERT_EQ(r.sent, Sent::Full);
            ASSERT_EQ(r.force, 1);
            ASSERT_EQ(r.header, 0);
        } else {
            ASSERT_EQ(r.sent, Sent::Full);
            ASSERT_EQ(r.force, 0);
            ASSERT_EQ(r.header, 255);
        }
    }
}

TEST_F(KweRateControlTest, APeriodShortOfFullKeepsTheAverageBelowTheBudgetForTenPeriods) {
    // The one-byte first frame leaves 2888 bits in the ring until ten later periods replace it.
    EXPECT_EQ(run_frame(kwe, kSilent).sent, Sent::OneByte);
    for (int i = 2; i <= 275; ++i)
        ASSERT_EQ(run_frame(kwe, kFull).sent, Sent::Full) << i;
    EXPECT_EQ(kwe.holdoff, 25u);
    for (int i = 276; i <= 299; ++i)
        ASSERT_EQ(run_frame(kwe, kFull).sent, Sent::HeldBack) << i;
    const FrameResult forced = run_frame(kwe, kFull);
    EXPECT_EQ(forced.force, 1);
    EXPECT_EQ(forced.header, 0);
}

TEST_F(KweRateControlTest, LongRunLeftOutForcesTheNextFrame) {
    struct Case {
        EncoderOutcome outcome;
        Sent forced_as;
        uint32_t forced_bits;
    };
    for (const Case c :
         {Case{kRepeatedSilence, Sent::OneByte, 8}, Case{kUnchanged, Sent::Full, 120}}) {
        kwe = KweRateControl{}; // a new encoder for each case
        SetUp();
        for (int i = 1; i <= 255; ++i) {
            const FrameResult r = run_frame(kwe, c.outcome);
            ASSERT_EQ(r.sent, Sent::NotSent) << i;
            ASSERT_EQ(r.header, 256 - i) << i; // written even though the frame is not sent
        }
        // Ten periods and five frames without a bit: no hold-off.
        EXPECT_EQ(kwe.period_count, 5u);
        EXPECT_EQ(kwe.period_bits, 0u);
        EXPECT_EQ(kwe.holdoff, 0u);
        const FrameResult forced = run_frame(kwe, c.outcome);
        EXPECT_EQ(forced.force, 1);
        EXPECT_EQ(forced.header, 0);
        EXPECT_EQ(forced.sent, c.forced_as);
        EXPECT_EQ(kwe.period_bits, c.forced_bits);
        EXPECT_EQ(kwe.skip_run, 0u);
    }
}

TEST_F(KweRateControlTest, HeaderCountsTheFramesLeftOutJustBefore) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run_frame(kwe, kUnchanged).sent, Sent::NotSent);
    const FrameResult after_gap = run_frame(kwe, kFull);
    EXPECT_EQ(after_gap.sent, Sent::Full);
    EXPECT_EQ(after_gap.header, 252);
    EXPECT_EQ(after_gap.force, 0);
    EXPECT_EQ(run_frame(kwe, kFull).header, 255);
}

TEST_F(KweRateControlTest, SilentFrameCostsEightBitsAndALeftOutFrameNone) {
    run_frame(kwe, kSilent);
    EXPECT_EQ(kwe.period_bits, 8u);
    run_frame(kwe, kUnchanged);
    EXPECT_EQ(kwe.period_bits, 8u);
    run_frame(kwe, kFull);
    EXPECT_EQ(kwe.period_bits, 128u);
    EXPECT_EQ(kwe.period_count, 3u);
}

TEST_F(KweRateControlTest, FrameOverTheBudgetIsHeldBackUntilThePeriodCloses) {
    kwe.bit_budget = 240;
    EXPECT_EQ(run_frame(kwe, kFull).sent, Sent::Full);
    EXPECT_EQ(run_frame(kwe, kFull).sent, Sent::Full);
    for (int i = 3; i <= 24; ++i)
        ASSERT_EQ(run_frame(kwe, kFull).sent, Sent::HeldBack) << i;
    const FrameResult closing = run_frame(kwe, kFull);
    EXPECT_EQ(closing.sent, Sent::Full);
    EXPECT_EQ(closing.force, 1);
    EXPECT_EQ(closing.header, 0);
    EXPECT_EQ(kwe.period_count, 1u);
    EXPECT_EQ(kwe.period_bits, 120u);
    EXPECT_EQ(kwe.history_sum, 0.0); // a period closed by holding back is not recorded
}

TEST_F(KweRateControlTest, HeldBackFrameIsReportedNotSentWithoutRunningTheEncoder) {
    kwe.holdoff = 25;
    std::array<uint8_t, 15> frame;
    frame.fill(0xAB);
    std::array<int16_t, 320> samples{};
    int silent = 0;
    int skip = 0;
    EncoderState unconfigured; // the encoder must not be reached
    kwe_encode(kwe, unconfigured, samples, frame, &silent, &skip);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(silent, 0);
    for (uint8_t b : frame)
        EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(kwe.holdoff, 24u);
    EXPECT_EQ(kwe.period_count, 1u);
    EXPECT_EQ(kwe.skip_run, 0u); // held-back frames do not count as left out by the encoder
}

TEST_F(KweRateControlTest, EncodeBeforeInitialisationTouchesNothing) {
    kwe = KweRateControl{};
    kwe.holdoff = 3;
    std::array<uint8_t, 15> frame;
    frame.fill(0xAB);
    std::array<int16_t, 320> samples{};
    samples.fill(1000);
    int silent = 0;
    int skip = 0;
    EncoderState unconfigured; // the encoder must not be reached
    kwe_encode(kwe, unconfigured, samples, frame, &silent, &skip);
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(skip, 0);
    for (uint8_t b : frame)
        EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(kwe.holdoff, 3u);
    EXPECT_EQ(kwe.period_count, 0u);
}

} // namespace
