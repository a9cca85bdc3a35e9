// The group quantiser's sign test against the angle it stands in for: phase_is_negative(re, im)
// must agree with std::atan2(im, re) < 0 on every input, signed zeros, infinities, NaN and
// quotients near underflow included.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/analysis.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kHuge = std::numeric_limits<double>::max();

void expect_agrees(double re, double im) {
    EXPECT_EQ(phase_is_negative(re, im), std::atan2(im, re) < 0.0) << "re " << re << " im " << im;
}

TEST(PhaseSign, AgreesWithAtan2OnTheSpecialValues) {
    const std::vector<double> values = {0.0,       -0.0,    1.0,      -1.0,     kTiny,    -kTiny,
                                        kHuge,     -kHuge,  kInf,     -kInf,    kNaN,     1e-300,
                                        -1e-300,   1e300,   -1e300,   0x1p500,  0x1p-500, -0x1p-500,
                                        -0x1p-501, 0x1p501, 3.5e-310, -3.5e-310};
    for (double re : values)
        for (double im : values)
            expect_agrees(re, im);
}

// Tiny parts below the axis against huge positive real parts: the angle underflows to -0 for
// some of them, and only atan2 can tell which.
TEST(PhaseSign, AgreesWhereTheQuotientUnderflows) {
    for (int re_exp = -60; re_exp <= 1023; re_exp += 7)
        for (int im_exp = -1074; im_exp <= -900; im_exp += 3)
            expect_agrees(std::ldexp(1.0, re_exp), -std::ldexp(1.0, im_exp));
}

// Spectrum-like values: a deterministic spread of signs and sizes.
TEST(PhaseSign, AgreesOnOrdinarySpectrumValues) {
    uint64_t state = 0x1234;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        const int exponent = static_cast<int>((state >> 3) % 60) - 30;
        return std::ldexp(unit, exponent);
    };
    for (int i = 0; i < 20000; ++i)
        expect_agrees(next(), next());
}

} // namespace
