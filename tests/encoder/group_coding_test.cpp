// Group coding on hand-built spectra: which groups are chosen and how they are listed, the
// fixed list of the 48 kHz high-quality modes, and the bin each pair or quad record codes.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "encoder_test_util.h"

namespace {

using encoder_test::clear_analysis;
using encoder_test::EngineFixture;
using encoder_test::set_bin;

using GroupCoding = EngineFixture;

TEST_F(GroupCoding, OnlyTwoGroupsWithEnergyFillTheRestWithGroupZero) {
    ASSERT_TRUE(configure("KWA16V6")); // 10 groups of 8 bins, range 1..192
    clear_analysis(engine);
    set_bin(engine, 45, 3.0);   // group 5
    set_bin(engine, 17, 20.0);  // group 2
    set_bin(engine, 200, 50.0); // group 25, outside the search range: no energy
    select_groups(engine.kernels, *engine.mode, engine.analysis, engine.groups, 1, 192);
    FrameFields list{};
    make_group_list(*engine.mode, engine.groups, list);
    EXPECT_EQ(list.groups[0], 2u);
    EXPECT_EQ(list.groups[1], 5u);
    for (int e = 2; e < 10; ++e)
        EXPECT_EQ(list.groups[e], 0u) << "entry " << e;
    EXPECT_EQ(engine.groups.energy[25], 0.0);
}

TEST_F(GroupCoding, StrongestGroupsWinAndTiesGoToTheLowerGroup) {
    ASSERT_TRUE(configure("KWA8V6")); // 4 of 48 groups of 4 bins
    clear_analysis(engine);
    set_bin(engine, 9, 7.0);           // group 2
    set_bin(engine, 41, 9.0);          // group 10
    set_bin(engine, 21, 9.0);          // group 5
    set_bin(engine, 33, 7.0);          // group 8
    set_bin(engine, 61, 7.0);          // group 15
    engine.analysis.candidate[62] = 0; // not a candidate: its magnitude does not count
    engine.analysis.magnitude[62] = 100.0;
    select_groups(engine.kernels, *engine.mode, engine.analysis, engine.groups, 8, 128);
    FrameFields list{};
    make_group_list(*engine.mode, engine.groups, list);
    EXPECT_EQ(
        (std::array<uint32_t, 4>{list.groups[0], list.groups[1], list.groups[2], list.groups[3]}),
        (std::array<uint32_t, 4>{2, 5, 8, 10}));
}

TEST_F(GroupCoding, GroupsAboveTheIndexLimitAreLeftOutOfTheList) {
    ASSERT_TRUE(configure("KWA48V6")); // 72 groups of 16 bins, 6-bit group numbers
    clear_analysis(engine);
    engine.analysis.magnitude[70 * 16 + 1] = 40.0;
    engine.analysis.magnitude[3 * 16 + 1] = 4.0;
    select_groups(engine.kernels, *engine.mode, engine.analysis, engine.groups, 1, 1152);
    EXPECT_EQ(engine.groups.selected[70], 1);
    FrameFields list{};
    make_group_list(*engine.mode, engine.groups, list);
    EXPECT_EQ(list.groups[0], 3u);
    EXPECT_EQ(list.groups[1], 0u);
}

TEST_F(GroupCoding, PairWithEqualMagnitudesCodesTheFirstBin) {
    ASSERT_TRUE(configure("KWA16V6HQ")); // pairs, 1 + 3 bits, sign 4
    clear_analysis(engine);
    set_bin(engine, 16, 30.0, 1.0); // pair 16,17 equal
    set_bin(engine, 17, 30.0, -1.0);
    set_bin(engine, 18, 2.0, -1.0); // pair 18,19: second larger
    set_bin(engine, 19, 40.0, 2.0);
    FrameFields list{};
    list.groups[0] = 2;
    make_group_records(*engine.mode, engine.scales, engine.tables, engine.analysis, list);
    EXPECT_EQ(list.records[0],
              (GroupRecord{0, quantise_group_magnitude(*engine.mode, engine.scales,
                                                       engine.tables.group_magnitude_codes,
                                                       engine.analysis, 16)}));
    EXPECT_EQ(list.records[1],
              (GroupRecord{1, quantise_group_magnitude(*engine.mode, engine.scales,
                                                       engine.tables.group_magnitude_codes,
                                                       engine.analysis, 19)}));
    EXPECT_EQ(list.records[2], (GroupRecord{0, 0})); // pair 20,21: both zero, first one coded
}

TEST_F(GroupCoding, QuadCodesFirstLargestBinWithSignEvenAtZeroMagnitude) {
    ASSERT_TRUE(configure("KWA32V6")); // quads, 2 + 3 bits, 16-bit groups
    clear_analysis(engine);
    set_bin(engine, 33, 0.5, -2.0); // magnitude code 0, but the sign is sent
    set_bin(engine, 36, 20.0, 0.5);
    set_bin(engine, 38, 20.0, -0.5);
    FrameFields list{};
    list.groups[0] = 2;
    make_group_records(*engine.mode, engine.scales, engine.tables, engine.analysis, list);
    EXPECT_EQ(list.records[0], (GroupRecord{1, 4}));
    // trunc(log10(20) * 7 / log10(32767)) = trunc(2.02)
    EXPECT_EQ(list.records[1], (GroupRecord{0, 2}));
}

TEST_F(GroupCoding, QuadCodesTheFirstBinNoLaterOneExceeds) {
    // The record's bin is the first one that no later bin of the quad is strictly larger than:
    // ties keep the earlier bin, a NaN neither wins nor is displaced, infinity wins.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        std::array<double, 4> magnitudes;
        uint32_t offset;
    };
    const Case cases[] = {
        {{3.0, 7.0, 7.0, 2.0}, 1},     {{5.0, 5.0, 5.0, 5.0}, 0},  {{0.0, -0.0, 0.0, 0.0}, 0},
        {{1.0, 2.0, 3.0, 4.0}, 3},     {{kNaN, 9.0, 1.0, 2.0}, 0}, {{4.0, kNaN, 6.0, 5.0}, 2},
        {{4.0, kInf, 1e300, kInf}, 1},
    };
    ASSERT_TRUE(configure("KWA32V6")); // quads
    for (const Case& c : cases) {
        clear_analysis(engine);
        for (int32_t i = 0; i < 4; ++i)
            engine.analysis.magnitude[32 + i] = c.magnitudes[static_cast<std::size_t>(i)];
        FrameFields list{};
        list.groups[0] = 2;
        make_group_records(*engine.mode, engine.scales, engine.tables, engine.analysis, list);
        EXPECT_EQ(list.records[0].offset, c.offset)
            << c.magnitudes[0] << " " << c.magnitudes[1] << " " << c.magnitudes[2] << " "
            << c.magnitudes[3];
    }
}

TEST_F(GroupCoding, GroupMagnitudeCodesClampAtTheModeMaximum) {
    struct Case {
        int32_t rate;
        const char* name;
        double magnitude;
        uint32_t code;
    };
    for (const Case c : {Case{32000, "KWA32V6", 1.0, 0}, Case{32000, "KWA32V6", 4.5, 1},
                         Case{32000, "KWA32V6", 20000.0, 3}, Case{8000, "KWA8V6", 20000.0, 14},
                         Case{8000, "KWA8V6", 32767.5, 15}}) {
        ASSERT_TRUE(configure(c.name));
        clear_analysis(engine);
        set_bin(engine, 9, c.magnitude, 0.25);
        EXPECT_EQ(quantise_group_magnitude(*engine.mode, engine.scales,
                                           engine.tables.group_magnitude_codes, engine.analysis, 9),
                  c.code)
            << c.name << " " << c.magnitude;
    }
}

TEST_F(GroupCoding, GroupMagnitudeCodesAroundTheFirstBoundariesAreLog10s) {
    // Values on, just inside and just outside the guard band of each of the first boundaries
    // 10^(k / scale), where the wideband modes' few codes and the table both must hand over to
    // log10, and the edges 1 and infinity: every code is log10's, clamped at the mode maximum.
    const double offsets[] = {-1e-6, -2e-9, -1e-9, -1e-12, 0.0, 1e-12, 1e-9, 2e-9, 1e-6};
    for (const char* name : {"KWA32V6", "KWA16V6HQ", "KWA8V6"}) {
        ASSERT_TRUE(configure(name));
        const double scale = engine.scales.group_magnitude;
        const auto max_code = static_cast<uint32_t>(engine.mode->group_magnitude_max);
        std::vector<double> values = {1.0, std::nextafter(1.0, 2.0),
                                      std::numeric_limits<double>::infinity()};
        for (int32_t k = 1; k <= 5; ++k)
            for (const double offset : offsets)
                values.push_back(std::pow(10.0, k / scale) * (1.0 + offset));
        for (const double v : values) {
            clear_analysis(engine);
            set_bin(engine, 9, v, 0.25);
            const double product = std::log10(v) * scale;
            const uint32_t expected = std::min(
                product < 0x1p32 ? static_cast<uint32_t>(product) : ~uint32_t{0}, max_code);
            EXPECT_EQ(quantise_group_magnitude(*engine.mode, engine.scales,
                                               engine.tables.group_magnitude_codes, engine.analysis,
                                               9),
                      expected)
                << name << " " << v;
        }
    }
}

TEST_F(GroupCoding, FixedListOfTheHq48ModesPairsThenQuads) {
    ASSERT_TRUE(configure("KWA48V6HQ"));
    clear_analysis(engine);
    set_bin(engine, 10 * 16 + 2, 500.0, -1.0); // first quad group
    select_groups(engine.kernels, *engine.mode, engine.analysis, engine.groups, 1,
                  840); // fixed selection: does nothing
    FrameFields list{};
    make_group_list(*engine.mode, engine.groups, list);
    for (int e = 0; e < 41; ++e)
        ASSERT_EQ(list.groups[e], static_cast<uint32_t>(e));
    make_group_records(*engine.mode, engine.scales, engine.tables, engine.analysis, list);
    // 80 pair records (8 per group of 16 bins), then 124 quad records.
    const FrameShape shape = frame_shape(*engine.mode);
    EXPECT_EQ(shape.pair_records, 80);
    EXPECT_EQ(shape.quad_records, 124);
    EXPECT_EQ(list.records[80], (GroupRecord{2, 4u | 3u}));
}

} // namespace
