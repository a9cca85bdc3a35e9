// The KWE change decision on hand-set bins: which chosen and reference bins count (the ends of
// the search range, both sides of a 16-bin block, none outside), how each kind of bin adds to
// the change, and the two thresholds at their exact values.
#include <cmath>
#include <vector>

#include "encoder_test_util.h"

namespace {

using encoder_test::EngineFixture;

class KweChange : public EngineFixture {};

// A bin chosen in this frame (`now`), in the reference of the last coded one (`before`), or both.
struct FlaggedBin {
    int32_t bin;
    double now = -1.0; // the magnitude when chosen now; negative when not chosen
    double before = -1.0;
};

struct Case {
    const char* what;
    std::vector<FlaggedBin> bins;
    FrameOutcome expected;
};

TEST_F(KweChange, ChosenAndReferenceBinsDecideTheFrame) {
    ASSERT_TRUE(configure("KWEV6"));
    ASSERT_EQ(engine.mode->search_start, 8);
    ASSERT_EQ(engine.mode->search_end, 256);
    // 40 less one step of 100, so that 60 plus it stays below 100.
    const double just_under_40 = std::nextafter(std::nextafter(40.0, 0.0), 0.0);
    const double just_under_10 = std::nextafter(10.0, 0.0);
    const std::vector<Case> cases = {
        {"nothing chosen", {}, FrameOutcome::silent},
        {"only the last bin of the range", {{255, 50.0}}, FrameOutcome::left_out},
        {"only the first bin of the range", {{8, 150.0}}, FrameOutcome::coded},
        {"strongest just under the weak level",
         {{100, just_under_10}, {101, -1, 500.0}},
         FrameOutcome::silent},
        {"strongest at the weak level", {{100, 10.0}}, FrameOutcome::left_out},
        {"reference bins on both sides of a block edge",
         {{23, -1, 30.0}, {24, -1, 30.0}, {39, -1, 30.0}, {200, 20.0}},
         FrameOutcome::coded},
        {"change exactly at the threshold", {{23, 60.0}, {24, -1, 40.0}}, FrameOutcome::coded},
        {"change just under the threshold",
         {{23, 60.0}, {24, -1, just_under_40}},
         FrameOutcome::left_out},
        {"a bin in both counts the difference", {{150, 120.0, 30.0}}, FrameOutcome::left_out},
        {"a bin in both counts it either way", {{150, 20.0, 130.0}}, FrameOutcome::coded},
        {"bins outside the range count for nothing",
         {{7, 1000.0, 1.0}, {256, 1000.0}, {300, -1, 1000.0}, {60, 50.0}},
         FrameOutcome::left_out},
    };
    for (const Case& c : cases) {
        encoder_test::clear_analysis(engine);
        std::fill_n(engine.kwe.values.get(), engine.mode->spectrum_bins(), 0.0);
        std::fill_n(engine.kwe.flags.get(), engine.mode->spectrum_bins(), uint8_t{0});
        for (const FlaggedBin& b : c.bins) {
            if (b.now >= 0.0) {
                engine.analysis.magnitude[b.bin] = b.now;
                engine.analysis.chosen[b.bin] = 1;
            }
            if (b.before >= 0.0) {
                engine.kwe.values[b.bin] = b.before;
                engine.kwe.flags[b.bin] = 1;
            }
        }
        engine.kwe.previous_silent = 0;
        EXPECT_EQ(kwe_change_outcome(engine.kernels, *engine.mode, engine.analysis, engine.kwe,
                                     SendRule::may_leave_out),
                  c.expected)
            << c.what;
    }
}

} // namespace
