// The loss-pattern reader and the seeded channel: line endings a pattern may have, lines it may
// not, and a seed that always loses the same frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/loss_channel.h"

namespace {

TEST(LossPattern, ReadsLinesOfZeroAndOne) {
    struct Case {
        const char* text;
        std::vector<bool> lost;
    };
    // An empty text gives an empty pattern, a last line without a newline is accepted, and CRLF
    // endings read as plain ones.
    for (const Case& good : {Case{"", {}}, Case{"1", {true}}, Case{"0\n1\n", {false, true}},
                             Case{"1\r\n1\r\n0", {true, true, false}}}) {
        std::string error;
        EXPECT_EQ(parse_loss_pattern(good.text, error), good.lost) << good.text;
    }
    // A blank line, a trailing space, a leading zero and a word are each refused with the same
    // message.
    for (const char* bad : {"2\n", "0\n\n1\n", "1 \n", "0\n01\n", "yes\n"}) {
        std::string error;
        EXPECT_FALSE(parse_loss_pattern(bad, error)) << bad;
        EXPECT_NE(error.find("is not 0 or 1"), std::string::npos);
    }
}

TEST(LossChannel, SeedFixesTheLostFramesAndPercentTheirShare) {
    auto draw = [](double percent, std::uint64_t seed) {
        LossChannel channel = LossChannel::random(percent, seed);
        std::vector<bool> lost(10000);
        for (std::size_t i = 0; i < lost.size(); ++i)
            lost[i] = channel.next_frame_lost();
        return lost;
    };
    const auto first = draw(10, 7);
    EXPECT_EQ(first, draw(10, 7));
    EXPECT_NE(first, draw(10, 8));
    const auto lost_count = std::count(first.begin(), first.end(), true);
    // At 10 % of 10000 draws about 1000 are lost; 120 is the allowed spread.
    EXPECT_NEAR(static_cast<double>(lost_count), 1000.0, 120.0);
    // At 0 % no frame is lost and at 100 % every frame is.
    const auto none = draw(0, 7);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    const auto all = draw(100, 7);
    EXPECT_EQ(std::count(all.begin(), all.end(), true), 10000);
}

} // namespace
