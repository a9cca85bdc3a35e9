// Packet-loss concealment of the compatibility layer: the 5 ms delay of saved frames, pitch
// repetition of a periodic signal, the fade to silence over a long loss and the way back.
#include <pjlib.h>
#include <pjmedia.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

// Each test builds its PLC objects from one pool. They are never destroyed on their own; releasing
// the pool and the caching pool in TearDown frees them.
class Plc : public ::testing::Test {
  protected:
    void SetUp() override {
        pj_caching_pool_init(&caching_pool, nullptr, 0);
        pool = pj_pool_create(&caching_pool.factory, "plc-test", 4000, 4000, nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        pj_pool_release(pool);
        pj_caching_pool_destroy(&caching_pool);
    }

    pj_caching_pool caching_pool{};
    pj_pool_t* pool = nullptr;
};

// A 200 Hz tone at 8 kHz repeats exactly every 40 samples.
constexpr double tone_amplitude = 8000.0;
// At 8 kHz a 200 Hz tone has a period of 8000 / 200 = 40 samples. Sample n is rounded to the
// nearest integer.
pj_int16_t tone(long n) {
    return pj_int16_t(std::lround(tone_amplitude * std::sin(2 * std::numbers::pi * n / 40.0)));
}

// Sample indexes continue across frames (index × size + i), so consecutive frames join into one
// unbroken tone.
std::vector<pj_int16_t> tone_frame(unsigned index, unsigned size) {
    std::vector<pj_int16_t> frame(size);
    for (unsigned i = 0; i < size; ++i)
        frame[i] = tone(long(index) * size + i);
    return frame;
}

// The absolute value is taken as int, so -32768 gives 32768 instead of overflowing pj_int16_t.
int peak(const std::vector<pj_int16_t>& frame) {
    int level = 0;
    for (pj_int16_t s : frame)
        level = std::max(level, std::abs(int(s)));
    return level;
}

// Saving rewrites the frame in place with the signal delayed by 5 ms: 40 samples at 8 kHz, 80 at
// 16 kHz and 240 at 48 kHz.
TEST_F(Plc, SaveHandsTheSignalBackFiveMillisecondsLate) {
    struct Mode {
        unsigned rate;
        unsigned samples;
        unsigned delay;
    };
    for (const Mode m :
         {Mode{8000, 80, 40}, Mode{8000, 320, 40}, Mode{16000, 512, 80}, Mode{48000, 1536, 240}}) {
        SCOPED_TRACE(m.samples);
        pjmedia_plc* plc = nullptr;
        ASSERT_EQ(pjmedia_plc_create(pool, m.rate, m.samples, 0, &plc), PJ_SUCCESS);
        for (unsigned f = 0; f < 3; ++f) {
            std::vector<pj_int16_t> frame(m.samples);
            for (unsigned i = 0; i < m.samples; ++i)
                frame[i] = pj_int16_t(1 + f * m.samples + i);
            ASSERT_EQ(pjmedia_plc_save(plc, frame.data()), PJ_SUCCESS);
            for (unsigned i = 0; i < m.samples; ++i) {
                const long position = long(f * m.samples + i) - long(m.delay);
                ASSERT_EQ(frame[i], position < 0 ? 0 : position + 1) << f << "/" << i;
            }
        }
    }
}

TEST_F(Plc, LostFrameContinuesAPeriodicSignalAtFullLevel) {
    pjmedia_plc* plc = nullptr;
    ASSERT_EQ(pjmedia_plc_create(pool, 8000, 80, 0, &plc), PJ_SUCCESS);
    for (unsigned f = 0; f < 10; ++f) {
        auto frame = tone_frame(f, 80);
        ASSERT_EQ(pjmedia_plc_save(plc, frame.data()), PJ_SUCCESS);
    }
    std::vector<pj_int16_t> lost(80);
    ASSERT_EQ(pjmedia_plc_generate(plc, lost.data()), PJ_SUCCESS);
    // The output runs 40 samples behind; the first synthetic frame fades from 1 to 7/8. The
    // first 40 samples are the windowed joint, whose two window halves dip slightly below one.
    for (unsigned k = 0; k < 80; ++k) {
        const double gain = (640.0 - k) / 640.0;
        const double tolerance = k < 40 ? 0.02 * tone_amplitude : 2.0;
        // Output sample k of the first concealed frame continues the tone 40 samples behind the
        // last saved sample, index 800 + k - 40, scaled by a gain that falls linearly. At k = 79
        // the gain is 561/640, just above 7/8. The first 40 samples get 2% of the amplitude as
        // tolerance, the rest only 2.
        ASSERT_NEAR(lost[k], gain * tone(10 * 80 + k - 40), tolerance) << k;
    }
    EXPECT_LE(peak(lost), int(tone_amplitude));
}

TEST_F(Plc, LongLossFadesToSilenceAfterEightyMilliseconds) {
    pjmedia_plc* plc = nullptr;
    ASSERT_EQ(pjmedia_plc_create(pool, 8000, 80, 0, &plc), PJ_SUCCESS);
    for (unsigned f = 0; f < 10; ++f) {
        auto frame = tone_frame(f, 80);
        ASSERT_EQ(pjmedia_plc_save(plc, frame.data()), PJ_SUCCESS);
    }
    int previous_peak = int(tone_amplitude) + 1;
    for (unsigned lost_index = 0; lost_index < 10; ++lost_index) {
        // Each lost frame starts filled with 1, so a peak of 0 shows the output was overwritten
        // with silence.
        std::vector<pj_int16_t> lost(80, 1);
        ASSERT_EQ(pjmedia_plc_generate(plc, lost.data()), PJ_SUCCESS);
        const int level = peak(lost);
        // At 10 ms per frame, eight concealed frames cover 80 ms. Those keep a falling non-zero
        // level, and the ninth and tenth are silent.
        if (lost_index < 8) {
            EXPECT_GT(level, 0) << lost_index;
            EXPECT_LT(level, previous_peak) << lost_index;
        } else {
            EXPECT_EQ(level, 0) << lost_index;
        }
        previous_peak = level;
    }
}

// After a loss the signal fades back in within one frame, and the frame after that is again the
// received signal, exactly, 5 ms late.
TEST_F(Plc, ReceivedFramesAfterALossReturnToTheDelayedSignal) {
    pjmedia_plc* plc = nullptr;
    ASSERT_EQ(pjmedia_plc_create(pool, 8000, 80, 0, &plc), PJ_SUCCESS);
    unsigned f = 0;
    for (; f < 5; ++f) {
        auto frame = tone_frame(f, 80);
        ASSERT_EQ(pjmedia_plc_save(plc, frame.data()), PJ_SUCCESS);
    }
    // f keeps counting through the lost frames, so the rejoin frame carries the tone's true
    // continuation after 30 ms of loss.
    for (int lost = 0; lost < 3; ++lost, ++f) {
        std::vector<pj_int16_t> frame(80);
        ASSERT_EQ(pjmedia_plc_generate(plc, frame.data()), PJ_SUCCESS);
    }
    auto rejoin = tone_frame(f++, 80);
    ASSERT_EQ(pjmedia_plc_save(plc, rejoin.data()), PJ_SUCCESS);
    // One unit above the amplitude allows for rounding while the saved signal is faded back in.
    EXPECT_LE(peak(rejoin), int(tone_amplitude) + 1);

    auto next = tone_frame(f, 80);
    ASSERT_EQ(pjmedia_plc_save(plc, next.data()), PJ_SUCCESS);
    for (unsigned k = 0; k < 80; ++k)
        ASSERT_EQ(next[k], tone(long(f) * 80 + k - 40)) << k;
}

TEST_F(Plc, CreateRefusesUnusableGeometry) {
    struct BadCase {
        unsigned rate;
        unsigned samples;
        unsigned options;
    };
    for (const BadCase c : {BadCase{0, 80, 0}, BadCase{8000, 0, 0}, BadCase{8000, 80, 1},
                            BadCase{8000, 8000, 0}, BadCase{96000, 960, 0}}) {
        SCOPED_TRACE(c.rate);
        pjmedia_plc* plc = nullptr;
        EXPECT_EQ(pjmedia_plc_create(pool, c.rate, c.samples, c.options, &plc), PJ_EINVAL);
        // A refused create leaves the output pointer null.
        EXPECT_EQ(plc, nullptr);
    }
}

// Concealing before anything was received must stay inside the history and give silence.
TEST_F(Plc, GenerateBeforeAnySaveGivesSilence) {
    pjmedia_plc* plc = nullptr;
    ASSERT_EQ(pjmedia_plc_create(pool, 48000, 1536, 0, &plc), PJ_SUCCESS);
    for (int lost = 0; lost < 3; ++lost) {
        // Frames are prefilled with 5, so a peak of 0 shows the output was overwritten with
        // silence rather than left alone.
        std::vector<pj_int16_t> frame(1536, 5);
        ASSERT_EQ(pjmedia_plc_generate(plc, frame.data()), PJ_SUCCESS);
        EXPECT_EQ(peak(frame), 0);
    }
}

} // namespace
