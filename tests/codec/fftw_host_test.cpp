// A host program that uses FFTW itself next to the library: one that calls fftw_cleanup() (after
// releasing the library's plans, or at the very end without), and one that plans its own
// transforms on another thread under the library's planner lock. The streams stay exact.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fftw3.h>

#include "stream_runner.h"

namespace codec_test {
namespace {

constexpr int kFrames = 6;

std::vector<StreamOutput> every_mode_once() {
    std::vector<StreamOutput> outputs;
    for (const kw_mode mode : all_modes())
        outputs.push_back(solo_run(mode, 4, kFrames));
    return outputs;
}

TEST(FftwHost, PlansAreReleasedForTheHostsCleanupAndMadeAgainAfterIt) {
    const std::vector<StreamOutput> before = every_mode_once();
    {
        kw_encoder* encoder = nullptr;
        ASSERT_EQ(kw_encoder_create(KW_MODE_KWA16V6, &encoder), KW_OK);
        const Encoder alive(encoder);
        EXPECT_EQ(kw_fftw_release_plans(), KW_ERR_IN_USE);
    }
    ASSERT_EQ(kw_fftw_release_plans(), KW_OK);
    kw_fftw_lock();
    fftw_cleanup();
    kw_fftw_unlock();
    EXPECT_EQ(every_mode_once(), before);
    EXPECT_EQ(kw_fftw_release_plans(), KW_OK);
    EXPECT_EQ(kw_fftw_release_plans(), KW_OK); // nothing left to release
    EXPECT_EQ(every_mode_once(), before);
}

// The library keeps its plans to the end and never touches them at exit, where the host's
// fftw_cleanup() has already taken FFTW's state down.
TEST(FftwHostDeathTest, CleanupAtTheHostsEndLeavesTheLibraryNothingToTouch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            every_mode_once();
            fftw_cleanup();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FftwHost, HostPlanningOnAnotherThreadUnderTheLockLeavesStreamsExact) {
    const std::vector<StreamOutput> expected = every_mode_once();
    std::atomic<bool> done = false;
    std::thread host([&done] {
        std::vector<double> real(4096);
        std::vector<fftw_complex> spectrum(4096 / 2 + 1);
        for (int n = 1000; !done.load(); n = n < 4000 ? n + 7 : 1000) {
            kw_fftw_lock();
            const fftw_plan plan =
                fftw_plan_dft_r2c_1d(n, real.data(), spectrum.data(), FFTW_ESTIMATE);
            kw_fftw_unlock();
            fftw_execute(plan);
            kw_fftw_lock();
            fftw_destroy_plan(plan);
            kw_fftw_unlock();
        }
    });
    // Released between rounds, the library plans afresh while the host plans.
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(kw_fftw_release_plans(), KW_OK);
        EXPECT_EQ(every_mode_once(), expected) << "round " << round;
    }
    done = true;
    host.join();
}

} // namespace
} // namespace codec_test
