// Many streams at once: objects of every mode (each mode twice, several modes mixed) run frame by
// frame in turn, and threads that make, run and destroy streams of random modes; every stream
// must give exactly what it gives when run alone.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "stream_runner.h"

namespace codec_test {
namespace {

// Thirty frames per stream, so each test signal crosses at least one voiced-and-pause cycle at
// every rate.
constexpr int kFrames = 30;

struct StreamSpec {
    kw_mode mode;
    uint32_t seed;
};

// Seeds 1 and 2 give two streams of each mode with different pitch and phase. This lets the same
// mode live twice at once with different data.
std::vector<StreamSpec> every_mode_twice() {
    std::vector<StreamSpec> specs;
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        specs.push_back({static_cast<kw_mode>(m), 1});
        specs.push_back({static_cast<kw_mode>(m), 2});
    }
    return specs;
}

struct InterleavingCase {
    const char* name;
    std::vector<StreamSpec> streams;
};

class Interleaved : public ::testing::TestWithParam<InterleavingCase> {};

// The references are computed first, each stream alone. Then every stream is created and kept
// alive, and the streams advance round-robin one frame per pass. Any state one encoder or decoder
// shares with another object would show as a mismatch.
TEST_P(Interleaved, EveryStreamGivesItsSoloOutput) {
    const auto& specs = GetParam().streams;
    std::vector<StreamOutput> solo;
    for (const StreamSpec& spec : specs)
        solo.push_back(solo_run(spec.mode, spec.seed, kFrames));

    std::vector<std::unique_ptr<Stream>> streams;
    for (const StreamSpec& spec : specs) {
        streams.push_back(std::make_unique<Stream>(spec.mode, spec.seed, kFrames));
        ASSERT_TRUE(streams.back()->ok()) << spec.mode;
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        for (auto& stream : streams)
            ASSERT_TRUE(stream->step()) << "mode " << stream->mode() << " frame " << frame;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(kw_mode_sample_rate(specs[i].mode));
        EXPECT_EQ(streams[i]->output().coded, solo[i].coded) << "stream " << i;
        EXPECT_EQ(streams[i]->output().decoded, solo[i].decoded) << "stream " << i;
        // Coded output holds one length byte per frame, so more than kFrames bytes means at least
        // one frame carried payload. This rules out streams that match only because every frame
        // was empty or the run stopped early.
        EXPECT_GT(solo[i].coded.size(), static_cast<std::size_t>(kFrames)) << "stream " << i;
    }
}

// SameModeSameInput runs two identical streams side by side, and each must still equal the same
// solo output. The lambda turns each case's name into the test-instance suffix.
INSTANTIATE_TEST_SUITE_P(Streams, Interleaved,
                         ::testing::Values(InterleavingCase{"EveryModeTwice", every_mode_twice()},
                                           InterleavingCase{"MixedRatesAndKwe",
                                                            {{KW_MODE_KWA48V6, 3},
                                                             {KW_MODE_KWEV6, 4},
                                                             {KW_MODE_KWA16V6, 5},
                                                             {KW_MODE_KWEV6, 6},
                                                             {KW_MODE_KWA48V6HQ3D, 7},
                                                             {KW_MODE_KWA8V6, 8}}},
                                           InterleavingCase{
                                               "SameModeSameInput",
                                               {{KW_MODE_KWA16V6, 9}, {KW_MODE_KWA16V6, 9}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Threads make, run and destroy streams of random modes at the same time; the planner lock keeps
// FFTW's plan making safe, and nothing else is shared.
TEST(Threads, StreamsOnSeveralThreadsGiveTheirSoloOutputs) {
    constexpr int kThreads = 4;
    constexpr int kStreamsPerThread = 6;
    constexpr int kThreadFrames = 12;
    std::vector<std::vector<StreamSpec>> plans(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has a fixed seed, 100 + t, so the plans and expected outputs are the same on
        // every run. Stream seeds range over 0 to 999.
        std::mt19937 random(static_cast<uint32_t>(100 + t));
        for (int s = 0; s < kStreamsPerThread; ++s)
            plans[t].push_back({static_cast<kw_mode>(random() % KW_MODE_COUNT),
                                static_cast<uint32_t>(random() % 1000)});
    }
    // All references are computed serially on the main thread before any worker starts.
    std::vector<std::vector<StreamOutput>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (const StreamSpec& spec : plans[t])
            expected[t].push_back(solo_run(spec.mode, spec.seed, kThreadFrames));

    std::vector<std::vector<StreamOutput>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each worker reads only plans[t] and writes only got[t]. The outer vectors are sized
        // before the threads start, so no worker resizes a container another worker uses.
        threads.emplace_back([&, t] {
            // Two streams alive at a time on each thread, made and destroyed as it goes.
            for (std::size_t s = 0; s < plans[t].size(); s += 2) {
                std::vector<std::unique_ptr<Stream>> alive;
                // Takes the streams in pairs, s and s + 1: six streams per thread give three
                // batches of two.
                for (std::size_t k = s; k < std::min(s + 2, plans[t].size()); ++k)
                    alive.push_back(std::make_unique<Stream>(plans[t][k].mode, plans[t][k].seed,
                                                             kThreadFrames));
                for (int f = 0; f < kThreadFrames; ++f)
                    for (auto& stream : alive)
                        if (stream->ok()) stream->step();
                // Outputs are copied out before alive is destroyed at the end of the batch.
                for (auto& stream : alive)
                    got[t].push_back(stream->output());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[t].size(), expected[t].size());
        for (std::size_t s = 0; s < got[t].size(); ++s)
            EXPECT_TRUE(got[t][s] == expected[t][s]) << "thread " << t << " stream " << s;
    }
}

} // namespace
} // namespace codec_test
