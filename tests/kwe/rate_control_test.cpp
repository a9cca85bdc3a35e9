// KWE rate control driven by encoder outcomes: which frames go out, their rate header byte, the
// bits counted per period, the hold-off after ten full periods and the forced frames.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "encoder/kwe_rate_control.h"

namespace {

// What the encoder would report for a frame, when it may leave it out and when it must send it.
struct EncoderOutcome {
    FrameOutcome may_leave_out;
    FrameOutcome must_send;
};
constexpr EncoderOutcome kFull{FrameOutcome::coded, FrameOutcome::coded};
constexpr EncoderOutcome kSilent{FrameOutcome::silent, FrameOutcome::silent};
constexpr EncoderOutcome kUnchanged{FrameOutcome::left_out, FrameOutcome::coded};
// Silence after silence: left out, but a forced frame goes out as the one-byte frame.
constexpr EncoderOutcome kRepeatedSilence{FrameOutcome::left_out, FrameOutcome::silent};

enum class Sent { Full, OneByte, NotSent, HeldBack };

struct FrameResult {
    Sent sent;
    uint8_t header; // first byte of the frame buffer after the call
    bool forced;
};

// One frame through admission, the modelled encoder and the accounting.
FrameResult run_frame(const ModeInfo& mode, KweRateControl& kwe, EncoderOutcome encoder) {
    const KweAdmission admission = kwe_admit(mode, kwe);
    const bool forced = admission.rule == SendRule::must_send;
    if (admission.held_back) return {Sent::HeldBack, 0, forced};
    const FrameOutcome outcome = forced ? encoder.must_send : encoder.may_leave_out;
    std::array<uint8_t, 15> frame{};
    kwe_account(mode, kwe, admission, frame, outcome);
    const Sent sent = outcome == FrameOutcome::left_out ? Sent::NotSent
                      : outcome == FrameOutcome::silent ? Sent::OneByte
                                                        : Sent::Full;
    return {sent, frame[0], forced};
}

// The wrapper as kwe_init leaves it, counters at zero as a new encoder has them; no engine needed.
class KweRateControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kwe.history = fftw_array<double>(10);
        kwe.ready = true;
    }
    FrameResult run_frame(EncoderOutcome outcome) { return ::run_frame(mode, kwe, outcome); }

    ModeInfo mode = kModeTable[KW_MODE_KWEV6];
    KweRateControl kwe;
};

TEST_F(KweRateControlTest, FullFramesCycleEvery274FramesWithAForcedFrameAfterTheHoldOff) {
    constexpr int kCycle = 274;
    for (int i = 1; i <= 3 * kCycle + 30; ++i) {
        const FrameResult r = run_frame(kFull);
        const int position = (i - 1) % kCycle + 1;
        SCOPED_TRACE(i);
        if (position > 250) {
            ASSERT_EQ(r.sent, Sent::HeldBack);
        } else if (position == 1 && i > 1) {
            ASSERT_EQ(r.sent, Sent::Full);
            ASSERT_EQ(r.forced, true);
            ASSERT_EQ(r.header, 0);
        } else {
            ASSERT_EQ(r.sent, Sent::Full);
            ASSERT_EQ(r.forced, false);
            ASSERT_EQ(r.header, 255);
        }
    }
}

TEST_F(KweRateControlTest, APeriodShortOfFullKeepsTheAverageBelowTheBudgetForTenPeriods) {
    // The one-byte first frame leaves 2888 bits in the ring until ten later periods replace it.
    EXPECT_EQ(run_frame(kSilent).sent, Sent::OneByte);
    for (int i = 2; i <= 275; ++i)
        ASSERT_EQ(run_frame(kFull).sent, Sent::Full) << i;
    EXPECT_EQ(kwe.holdoff, 25u);
    for (int i = 276; i <= 299; ++i)
        ASSERT_EQ(run_frame(kFull).sent, Sent::HeldBack) << i;
    const FrameResult forced = run_frame(kFull);
    EXPECT_EQ(forced.forced, true);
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
            const FrameResult r = run_frame(c.outcome);
            ASSERT_EQ(r.sent, Sent::NotSent) << i;
            ASSERT_EQ(r.header, 256 - i) << i; // written even though the frame is not sent
        }
        // Ten periods and five frames without a bit: no hold-off.
        EXPECT_EQ(kwe.period_count, 5u);
        EXPECT_EQ(kwe.period_bits, 0u);
        EXPECT_EQ(kwe.holdoff, 0u);
        const FrameResult forced = run_frame(c.outcome);
        EXPECT_EQ(forced.forced, true);
        EXPECT_EQ(forced.header, 0);
        EXPECT_EQ(forced.sent, c.forced_as);
        EXPECT_EQ(kwe.period_bits, c.forced_bits);
        EXPECT_EQ(kwe.skip_run, 0u);
    }
}

TEST_F(KweRateControlTest, HeaderCountsTheFramesLeftOutJustBefore) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run_frame(kUnchanged).sent, Sent::NotSent);
    const FrameResult after_gap = run_frame(kFull);
    EXPECT_EQ(after_gap.sent, Sent::Full);
    EXPECT_EQ(after_gap.header, 252);
    EXPECT_EQ(after_gap.forced, false);
    EXPECT_EQ(run_frame(kFull).header, 255);
}

TEST_F(KweRateControlTest, SilentFrameCostsEightBitsAndALeftOutFrameNone) {
    run_frame(kSilent);
    EXPECT_EQ(kwe.period_bits, 8u);
    run_frame(kUnchanged);
    EXPECT_EQ(kwe.period_bits, 8u);
    run_frame(kFull);
    EXPECT_EQ(kwe.period_bits, 128u);
    EXPECT_EQ(kwe.period_count, 3u);
}

TEST_F(KweRateControlTest, FrameOverTheBudgetIsHeldBackUntilThePeriodCloses) {
    KweRates rates = *mode.kwe;
    rates.sender.bit_budget = 240;
    mode.kwe = &rates;
    EXPECT_EQ(run_frame(kFull).sent, Sent::Full);
    EXPECT_EQ(run_frame(kFull).sent, Sent::Full);
    for (int i = 3; i <= 24; ++i)
        ASSERT_EQ(run_frame(kFull).sent, Sent::HeldBack) << i;
    const FrameResult closing = run_frame(kFull);
    EXPECT_EQ(closing.sent, Sent::Full);
    EXPECT_EQ(closing.forced, true);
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
    EncoderState unconfigured; // the encoder must not be reached
    EXPECT_EQ(kwe_encode(mode, kwe, unconfigured, samples, frame), FrameOutcome::left_out);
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
    EncoderState unconfigured; // the encoder must not be reached
    EXPECT_EQ(kwe_encode(mode, kwe, unconfigured, samples, frame), FrameOutcome::refused);
    for (uint8_t b : frame)
        EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(kwe.holdoff, 3u);
    EXPECT_EQ(kwe.period_count, 0u);
}

} // namespace
