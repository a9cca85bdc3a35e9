// The boundary table of the logarithmic quantisers against log10 itself: at, just beside and
// clear of every code boundary of every scale the modes use, and for the values the table must
// leave to log10.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "encoder/log_codes.h"
#include "engine/shared_dsp.h"

namespace {

uint32_t code_by_log10(double v, double scale) {
    return static_cast<uint32_t>(std::log10(v) * scale);
}

std::set<double> scales_of_all_modes() {
    std::set<double> scales;
    for (const ModeInfo& mode : kModeTable) {
        const CodeScales s = code_scales(mode);
        scales.insert(s.peak_amplitude);
        scales.insert(s.group_magnitude);
    }
    return scales;
}

TEST(LogCodes, BoundaryTableGivesTheLog10CodeAroundEveryBoundary) {
    for (const double scale : scales_of_all_modes()) {
        SCOPED_TRACE(scale);
        LogCodeBoundaries table;
        table.prepare(scale);
        ASSERT_EQ(table.scale, scale);
        for (int32_t k = 1; k <= table.count + 1; ++k) {
            const double boundary = std::pow(10.0, k / scale);
            for (const double offset :
                 {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 2e-9, -2e-9, 1e-6, -1e-6, 1e-3, -1e-3, 0.3}) {
                const double at = boundary * (1.0 + offset);
                // Clear of the band and within the table, the table must answer.
                const bool clear = std::abs(offset) > LogCodeBoundaries::kGuard && at < 0x1p24;
                for (const double v : {at, std::nextafter(at, 0.0), std::nextafter(at, DBL_MAX)}) {
                    if (v < 1.0) continue;
                    uint32_t code = 12345;
                    if (!table.code_of(v, scale, code)) {
                        EXPECT_FALSE(clear) << "v " << v << " boundary " << k;
                        EXPECT_EQ(code, 12345u); // left untouched for log10
                        continue;
                    }
                    EXPECT_EQ(code, code_by_log10(v, scale)) << "v " << v << " boundary " << k;
                }
            }
        }
    }
}

TEST(LogCodes, ValuesOutsideTheTableAreLeftToLog10) {
    const double scale = *scales_of_all_modes().begin();
    LogCodeBoundaries table;
    table.prepare(scale);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {nan, -nan, kInf, -kInf, 0.0, -0.0, DBL_TRUE_MIN, DBL_MIN, -DBL_MIN, 0.5,
                           std::nextafter(1.0, 0.0), -1.0, -2.0, 0x1p24, 1e300, DBL_MAX}) {
        uint32_t code = 0;
        EXPECT_FALSE(table.code_of(v, scale, code)) << v;
    }
    // 1 and the top of the table are still answered.
    for (const double v : {1.0, std::nextafter(0x1p24, 0.0)}) {
        uint32_t code = 12345;
        EXPECT_TRUE(table.code_of(v, scale, code)) << v;
        EXPECT_EQ(code, code_by_log10(v, scale)) << v;
    }
    // A table made for another scale, or none, answers nothing.
    uint32_t code = 0;
    EXPECT_FALSE(table.code_of(100.0, scale * 2.0, code));
    EXPECT_FALSE(LogCodeBoundaries{}.code_of(100.0, scale, code));
}

TEST(LogCodes, SpreadOfValuesMatchesLog10) {
    for (const double scale : scales_of_all_modes()) {
        LogCodeBoundaries table;
        table.prepare(scale);
        uint64_t state = 7;
        for (int i = 0; i < 20000; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // 1 to 2^25, evenly in the logarithm.
            const double v = std::exp2(static_cast<double>(state >> 11) * 0x1p-53 * 25.0);
            uint32_t code = 0;
            if (table.code_of(v, scale, code)) {
                EXPECT_EQ(code, code_by_log10(v, scale)) << v;
            }
        }
    }
}

} // namespace
