// The KWE wrapper on the real engine: the rate control over coded frames, its life across
// re-initialisation, and the receiver's concealment of frames that never arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "decoder/decoder_state.h"
#include "encoder/encoder_state.h"
#include "encoder/kwe_rate_control.h"
#include "support/alloc_counter.h"

namespace {

// Samples per frame. changing_tone steps time by 1/8000 s, so a frame spans 40 ms, and frame 3
// starts at sample 960, t = 0.12 s.
constexpr int kFrameLength = 320;
// Size of the frame buffer kwe_encode fills for KWEV6. Byte 0 is the rate header the tests read:
// 255 when no frame was left out just before, 0 on a forced frame. The rest is the coded payload.
constexpr int kFrameBytes = 15;
using Pcm = std::array<int16_t, kFrameLength>;
using Frame = std::array<uint8_t, kFrameBytes>;

// A loud tone whose pitch jumps every frame, so the encoder finds every frame worth sending.
Pcm changing_tone(int frame_index) {
    // Even frames play 440 Hz and odd frames 1700 Hz, so no two consecutive frames are alike.
    const double frequency = frame_index % 2 == 0 ? 440.0 : 1700.0;
    Pcm pcm;
    for (int n = 0; n < kFrameLength; ++n) {
        // Time comes from the absolute sample index, so each frame's samples sit where they would
        // in one long signal; frame 2, sample 10 is at 650/8000 s.
        const double t = (frame_index * kFrameLength + n) / 8000.0;
        pcm[n] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.141592653589793 * frequency * t));
    }
    return pcm;
}

// NotSent covers both a frame the encoder left out and one the rate control held back, since
// kwe_encode reports both as left_out.
enum class Sent { Full, OneByte, NotSent };

struct Encoded {
    Sent sent;
    Frame frame;
};

// What the codec's encode makes of one frame.
Encoded encode(KweRateControl& kwe, EncoderState& encoder, const Pcm& pcm) {
    Encoded e{Sent::Full, {}};
    // Every call goes through the KWEV6 row of the mode table, the mode the fixture initialised.
    const FrameOutcome outcome = kwe_encode(kModeTable[KW_MODE_KWEV6], kwe, encoder, pcm, e.frame);
    e.sent = outcome == FrameOutcome::left_out ? Sent::NotSent
             : outcome == FrameOutcome::silent ? Sent::OneByte
                                               : Sent::Full;
    return e;
}

// A view of the first n values, without a copy, for comparing the engine's buffers.
std::span<const double> span_of(const FftwArray<double>& buffer, int32_t n) {
    return {buffer.get(), static_cast<std::size_t>(n)};
}

bool all_zero(std::span<const double> values) {
    return std::ranges::all_of(values, [](double v) { return v == 0.0; });
}

class KweEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // kwe_init must succeed before any kwe_encode. It sets ready and builds the ring
        // kwe.history that the tests read.
        ASSERT_EQ(kwe_init(kwe, encoder, kModeTable[KW_MODE_KWEV6]), KW_OK);
        ASSERT_TRUE(kwe.ready);
        ASSERT_EQ(decoder_init(decoder, kModeTable[KW_MODE_KWEV6]), KW_OK);
    }

    EncoderState encoder;
    DecoderState decoder;
    KweRateControl kwe;
};

// Full frames fill a 274-frame cycle: 250 go out, the next 24 are held back, and frame 275 opens
// the next cycle as a forced frame. position maps i into 1..274; i = 251 gives 251 (held back) and
// i = 275 gives 1.
TEST_F(KweEngineTest, SpeechSentInFullIsHeldBackAfterTenPeriodsAndThenForced) {
    constexpr int kCycle = 274;
    for (int i = 1; i <= 2 * kCycle + 5; ++i) {
        SCOPED_TRACE(i);
        const Encoded e = encode(kwe, encoder, changing_tone(i));
        const int position = (i - 1) % kCycle + 1;
        if (position > 250) {
            ASSERT_EQ(e.sent, Sent::NotSent);
            continue;
        }
        ASSERT_EQ(e.sent, Sent::Full);
        // Header 0 marks the forced frame that opens every cycle after the first. Every other sent
        // frame follows a sent frame and carries 255.
        ASSERT_EQ(e.frame[0], position == 1 && i > 1 ? 0 : 255);
        // Past the header the payload has at least one nonzero byte, so it holds coded sound.
        ASSERT_TRUE(std::any_of(e.frame.begin() + 1, e.frame.end(), [](uint8_t b) { return b; }));
    }
}

// The first silent frame goes out as a one-byte frame. The next 255 (i = 2 to 256) are left out,
// the 257th is forced out with header 0, and silence is then left out again.
TEST_F(KweEngineTest, SilenceGoesOutOnceThenEvery256thFrameAsAForcedOneByteFrame) {
    const Pcm silence{};
    const Encoded first = encode(kwe, encoder, silence);
    EXPECT_EQ(first.sent, Sent::OneByte);
    EXPECT_EQ(first.frame[0], 255);
    for (int i = 2; i <= 256; ++i)
        ASSERT_EQ(encode(kwe, encoder, silence).sent, Sent::NotSent) << i;
    const Encoded forced = encode(kwe, encoder, silence);
    EXPECT_EQ(forced.sent, Sent::OneByte);
    EXPECT_EQ(forced.frame[0], 0);
    EXPECT_EQ(encode(kwe, encoder, silence).sent, Sent::NotSent);
}

TEST_F(KweEngineTest, ReinitialisationStartsAFreshRingButKeepsTheCounters) {
    for (int i = 1; i <= 30; ++i)
        encode(kwe, encoder, changing_tone(i));
    for (int i = 0; i < 3; ++i)
        encode(kwe, encoder, Pcm{}); // one one-byte frame, two left out
    // A hold-off the reinitialisation has to keep. It is set by hand because 33 frames do not
    // reach one.
    kwe.holdoff = 7;
    struct Counters {
        uint32_t period_count, period_bits, holdoff, skip_run;
        bool operator==(const Counters&) const = default;
    };
    const auto counters = [this] {
        return Counters{kwe.period_count, kwe.period_bits, kwe.holdoff, kwe.skip_run};
    };
    const Counters before = counters();
    // The ring holds bits from the tone, so its reset to zero by the later kwe_init can be seen.
    ASSERT_NE(kwe.history_sum, 0.0);

    kwe_deinit(kwe, encoder);
    EXPECT_FALSE(kwe.ready);
    // kwe_deinit frees the ring and clears ready; kwe_init then builds a new ring of ten zeroed
    // entries.
    EXPECT_EQ(kwe.history, nullptr);
    kwe_init(kwe, encoder, kModeTable[KW_MODE_KWEV6]);

    ASSERT_TRUE(kwe.ready);
    EXPECT_EQ(kwe.history_sum, 0.0);
    EXPECT_EQ(kwe.history_pos, 0u);
    EXPECT_TRUE(
        std::all_of(kwe.history.get(), kwe.history.get() + 10, [](double v) { return v == 0.0; }));
    // The period and skip counters come through deinit and init unchanged.
    EXPECT_TRUE(counters() == before);
}

TEST_F(KweEngineTest, FailedInitialisationLeavesEncoderAndReceiverInert) {
    kwe_deinit(kwe, encoder);
    ModeInfo off_rate = kModeTable[KW_MODE_KWEV6];
    off_rate.sample_rate = 16000; // the low-rate filters exist only at 8000 Hz
    EXPECT_EQ(kwe_init(kwe, encoder, off_rate), KW_ERR_INVALID_ARGUMENT);
    ASSERT_FALSE(kwe.ready);
    decoder_release(decoder); // nor was the receiver's decoder made
    EXPECT_EQ(kwe.history, nullptr);

    Frame frame;
    // A filler byte that shows whether a refused encode wrote anything.
    frame.fill(0xAB);
    EXPECT_EQ(kwe_encode(kModeTable[KW_MODE_KWEV6], kwe, encoder, changing_tone(1), frame),
              FrameOutcome::refused);
    EXPECT_TRUE(std::ranges::all_of(frame, [](uint8_t b) { return b == 0xAB; }));

    Pcm out;
    // A sentinel: any sample that is not 1234 afterwards was written by one of the three calls
    // below, and none of them may write without a ready receiver.
    out.fill(1234);
    kwe_decode(decoder, frame, out);
    kwe_conceal(decoder, out);
    kwe_silence_frame(decoder, out, KweSilence::silent_frame);
    EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 1234; }));
    EXPECT_EQ(decoder.kwe_conceal.lost_count, 0u);
}

// The receiver after one received frame of a tone.
class KweConcealTest : public KweEngineTest {
  protected:
    void SetUp() override {
        KweEngineTest::SetUp();
        // encode_frame codes the tone directly, bypassing the rate control, so received is a full
        // coded frame whatever the counters say.
        ASSERT_EQ(encode_frame(encoder, changing_tone(3), received), FrameOutcome::coded);
        Pcm out;
        kwe_decode(decoder, received, out);
        // The received frame leaves the signal that concealment replays. The tests below depend on
        // it being nonzero.
        ASSERT_FALSE(all_zero(span_of(decoder.kwe_conceal.saved, decoder.mode->fft_size())));
    }

    // What a replay must play: window × saved signal, plus over the first overlap samples the
    // windowed tail of the same signal, through the low-pass from its current state.
    static Pcm expected_replay(DecoderState& engine) {
        const auto saved = span_of(engine.kwe_conceal.saved, engine.mode->fft_size());
        const auto window = span_of(engine.synthesis.window, engine.mode->fft_size());
        // Start of the last overlap samples of the saved block. These are added onto the first
        // overlap output samples.
        const int tail = engine.mode->fft_size() - engine.mode->overlap;
        Pcm pcm;
        // Starts from the filter's present state, so expected_replay must be called before the
        // kwe_conceal it predicts.
        double y = engine.filters.lowpass_state;
        for (int n = 0; n < kFrameLength; ++n) {
            double x = saved[n] * window[n];
            if (n < engine.mode->overlap) x += saved[tail + n] * window[tail + n];
            // A one-pole low-pass: each output is fed back, scaled by lowpass_a1, into the next.
            y = engine.filters.lowpass_b0 * x - engine.filters.lowpass_a1 * y;
            // Clamped to the int16 range before the cast, because output samples are 16-bit.
            pcm[n] = static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0));
        }
        return pcm;
    }

    static void expect_memory_cleared(DecoderState& engine) {
        EXPECT_TRUE(all_zero(span_of(engine.kwe_conceal.saved, engine.mode->fft_size())));
        EXPECT_TRUE(all_zero(span_of(engine.synthesis.tail, engine.mode->overlap)));
        EXPECT_EQ(engine.filters.lowpass_state, 0.0);
    }

    Frame received{};
};

TEST_F(KweConcealTest, EveryReplayPlaysTheBlockBuiltFromTheSavedSignal) {
    const std::vector<double> saved(decoder.kwe_conceal.saved.get(),
                                    decoder.kwe_conceal.saved.get() + decoder.mode->fft_size());
    // The expected block is recomputed for each loss: the low-pass state moves on while the saved
    // signal stays the same.
    for (int loss = 1; loss <= 3; ++loss) {
        SCOPED_TRACE(loss);
        const Pcm expected = expected_replay(decoder);
        Pcm out;
        kwe_conceal(decoder, out);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(decoder.kwe_conceal.lost_count, static_cast<uint32_t>(loss));
    }
    // The replays read saved and never rewrite it.
    EXPECT_TRUE(
        std::ranges::equal(saved, span_of(decoder.kwe_conceal.saved, decoder.mode->fft_size())));
}

// lost_count counts up to 255 and stays there. From the 256th loss on, the output is zero and the
// replay memory is cleared.
TEST_F(KweConcealTest, The255thLossStillReplaysAndThe256thMutes) {
    Pcm out;
    // 254 losses, so the next call below is the 255th.
    for (int loss = 1; loss < 255; ++loss)
        kwe_conceal(decoder, out);
    const Pcm expected = expected_replay(decoder);
    kwe_conceal(decoder, out);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(std::ranges::any_of(out, [](int16_t s) { return s != 0; }));
    EXPECT_EQ(decoder.kwe_conceal.lost_count, 255u);

    for (int loss = 256; loss <= 257; ++loss) {
        SCOPED_TRACE(loss);
        // Filled with 1 so that an all-zero result proves the call wrote the whole frame.
        out.fill(1);
        kwe_conceal(decoder, out);
        EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 0; }));
        expect_memory_cleared(decoder);
        EXPECT_EQ(decoder.kwe_conceal.lost_count, 255u);
    }

    kwe_decode(decoder, received, out); // the next frame that arrives ends the mute
    EXPECT_EQ(decoder.kwe_conceal.lost_count, 0u);
    EXPECT_TRUE(std::ranges::any_of(out, [](int16_t s) { return s != 0; }));
}

TEST_F(KweConcealTest, OneByteFrameThenLossesStaySilent) {
    // A nonzero loss count that the one-byte frame has to reset.
    decoder.kwe_conceal.lost_count = 4;
    // The one-byte frame the encoder sends for silence, with header 255.
    const std::array<uint8_t, 1> one_byte{255};
    Pcm out;
    out.fill(1);
    kwe_decode(decoder, one_byte, out);
    EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 0; }));
    EXPECT_EQ(decoder.kwe_conceal.lost_count, 0u);
    expect_memory_cleared(decoder);
    for (int loss = 1; loss <= 3; ++loss) {
        out.fill(1);
        kwe_conceal(decoder, out);
        EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 0; })) << loss;
    }
    // Losses after a one-byte frame are still counted, though each plays silence.
    EXPECT_EQ(decoder.kwe_conceal.lost_count, 3u);
}

TEST_F(KweConcealTest, PerFramePathsAllocateNothing) {
    // When a sanitizer's runtime owns malloc the counter cannot see allocations, so the test is
    // skipped.
    if (!AllocationCounter::available()) GTEST_SKIP() << "the sanitizer runtime owns malloc";
    const Pcm tone = changing_tone(4);
    const std::array<uint8_t, 1> one_byte{255};
    Frame frame{};
    Pcm out;
    // Counting starts here, so the fixture's own allocations are left out.
    AllocationCounter counter;
    kwe_encode(kModeTable[KW_MODE_KWEV6], kwe, encoder, tone, frame);
    kwe_decode(decoder, received, out);
    kwe_conceal(decoder, out);
    kwe_decode(decoder, one_byte, out);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
