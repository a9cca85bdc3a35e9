// Silence detector of the compatibility layer: the mean level, the silent start state, the
// 400 ms hang-over after speech and the threshold that follows the background and talk levels.
#include <pjlib.h>
#include <pjmedia.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(CalcAvgSignal, IsTheMeanAbsoluteSampleTruncated) {
    struct Case {
        std::vector<pj_int16_t> samples;
        pj_int32_t level;
    };
    const Case cases[] = {{{}, 0}, {{-3, 3, 0}, 2}, {{-32768}, 32768}, {{5, -6}, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(pjmedia_calc_avg_signal(c.samples.data(), c.samples.size()), c.level);
}

class SilenceDetector : public ::testing::Test {
  protected:
    void SetUp() override {
        pj_caching_pool_init(&caching_pool, nullptr, 0);
        pool = pj_pool_create(&caching_pool.factory, "sd-test", 1000, 1000, nullptr);
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(pjmedia_silence_det_create(pool, 8000, 80, &sd), PJ_SUCCESS);
    }
    void TearDown() override {
        pj_pool_release(pool);
        pj_caching_pool_destroy(&caching_pool);
    }

    // Feeds one 10 ms frame whose mean absolute level is `level`.
    bool silent(pj_int16_t level) {
        std::array<pj_int16_t, 80> frame;
        for (unsigned i = 0; i < frame.size(); ++i)
            frame[i] = pj_int16_t(i % 2 ? level : -level);
        pj_int32_t measured = -1;
        const pj_bool_t result =
            pjmedia_silence_det_detect(sd, frame.data(), frame.size(), &measured);
        EXPECT_EQ(measured, level);
        return result == PJ_TRUE;
    }

    // Quiet frames until the detector reports silence; returns how many it took.
    int frames_until_silent(pj_int16_t level, int limit = 1000) {
        for (int n = 1; n <= limit; ++n)
            if (silent(level)) return n;
        return -1;
    }

    pj_caching_pool caching_pool{};
    pj_pool_t* pool = nullptr;
    pjmedia_silence_det* sd = nullptr;
};

TEST_F(SilenceDetector, StartsSilentAndOneLoudFrameEndsIt) {
    EXPECT_TRUE(silent(20)); // at the initial threshold
    EXPECT_TRUE(silent(0));
    EXPECT_FALSE(silent(21));
}

TEST_F(SilenceDetector, NeedsFourHundredMillisecondsOfQuietAfterSpeech) {
    ASSERT_FALSE(silent(1000));
    EXPECT_EQ(frames_until_silent(10), 40);
    EXPECT_FALSE(silent(1000));
    EXPECT_EQ(frames_until_silent(0), 40);
}

// Settling into silence sets the threshold to twice the recent background level.
TEST_F(SilenceDetector, ThresholdFollowsTheBackgroundLevel) {
    ASSERT_FALSE(silent(1000));
    ASSERT_EQ(frames_until_silent(15), 40);
    EXPECT_TRUE(silent(25)); // above the initial 20, below the new 30
    EXPECT_FALSE(silent(31));
}

// After more than 4 s of talk the threshold moves halfway to the talk level, so a level that
// used to count as speech now starts the hang-over.
TEST_F(SilenceDetector, LongTalkRaisesTheThreshold) {
    for (int n = 0; n < 401; ++n)
        ASSERT_FALSE(silent(1000));
    EXPECT_EQ(frames_until_silent(400, 100), 40);
}

TEST_F(SilenceDetector, CreateRefusesMissingArguments) {
    pjmedia_silence_det* other = nullptr;
    EXPECT_EQ(pjmedia_silence_det_create(nullptr, 8000, 80, &other), PJ_EINVAL);
    EXPECT_EQ(pjmedia_silence_det_create(pool, 8000, 80, nullptr), PJ_EINVAL);
    EXPECT_EQ(pjmedia_silence_det_create(pool, 0, 80, &other), PJ_EINVAL);
    EXPECT_EQ(other, nullptr);
}

} // namespace
