// The quantisers that stand in for an angle, against it: the group quantiser's sign test
// phase_is_negative(re, im) must agree with std::atan2(im, re) < 0 on every input, signed zeros,
// infinities, NaN and quotients near underflow included; and the peak phase code found from the
// step directions must be the truncated atan2 code, right at the steps and around them too.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/analysis.h"
#include "encoder_test_util.h"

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

// The phase code as the quantiser defines it, from the angle itself.
uint32_t phase_code_by_angle(const EncoderState& engine, double re, double im) {
    const auto p = static_cast<int32_t>(std::atan2(im, re) * engine.scales.phase);
    if (p >= 0) return static_cast<uint32_t>(p);
    return static_cast<uint32_t>(engine.mode->quantiser->phase_sign_mask) |
           static_cast<uint32_t>(-p);
}

class PhaseCode : public encoder_test::EngineFixture {
  protected:
    void expect_code(double re, double im) {
        engine.analysis.spectrum[5][0] = re;
        engine.analysis.spectrum[5][1] = im;
        EXPECT_EQ(quantise_phase(*engine.mode, engine.scales, engine.tables.phase_steps,
                                 engine.analysis, 5),
                  phase_code_by_angle(engine, re, im))
            << "re " << re << " im " << im;
    }
};

TEST_F(PhaseCode, StepDirectionsGiveTheAngleCodeEverywhere) {
    for (const char* name : {"KWA8V6", "KWA16V6"}) { // 7 and 15 levels over pi
        SCOPED_TRACE(name);
        ASSERT_TRUE(configure(name));
        engine.tables.phase_steps = make_phase_steps(engine.scales.phase);
        ASSERT_EQ(engine.tables.phase_steps.scale, engine.scales.phase); // the steps are in use
        // Directions on, just beside and clear of every step, in all four quadrants, at
        // several sizes; the closest ones are left to atan2, the others not.
        const int levels = static_cast<int>(std::lround(engine.scales.phase * kEnginePi));
        for (int c = 0; c <= levels; ++c)
            for (double offset :
                 {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 2e-9, -2e-9, 1e-6, -1e-6, 1e-3, -1e-3, 0.1})
                for (double radius : {1e-3, 1.0, 3.7e4, 1e12}) {
                    const double angle = c / engine.scales.phase + offset;
                    for (double sign : {1.0, -1.0}) {
                        expect_code(radius * std::cos(angle), sign * radius * std::sin(angle));
                        expect_code(-radius * std::cos(angle), sign * radius * std::sin(angle));
                    }
                }
        // The axes with signed zeros, pi itself, infinities, and sizes outside the steps' range.
        const std::vector<double> values = {0.0,    -0.0, 1.0,   -1.0,   kTiny, -kTiny,   kHuge,
                                            -kHuge, kInf, -kInf, 1e-300, 1e300, -0x1p-900};
        for (double re : values)
            for (double im : values)
                expect_code(re, im);
        uint64_t state = 99;
        for (int i = 0; i < 20000; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double re = static_cast<double>(static_cast<int64_t>(state) >> 40);
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            expect_code(re, static_cast<double>(static_cast<int64_t>(state) >> 40));
        }
    }
}

TEST_F(PhaseCode, StepsMadeForAnotherScaleAreNotUsed) {
    ASSERT_TRUE(configure("KWA16V6"));
    engine.tables.phase_steps = make_phase_steps(engine.scales.phase);
    engine.scales.phase = 7.0 / kEnginePi; // as if configured again for the other family
    for (double angle : {0.3, 0.5, 1.0, 2.0, 3.0, -0.5, -2.5})
        expect_code(std::cos(angle), std::sin(angle));
}

} // namespace
