// Logarithmic codes without the logarithm: (uint32_t)(log10(v) * scale) for v >= 1, told by
// comparing v against a table of the code boundaries 10^(k / scale). log10 decides only inside
// a narrow band around a boundary, where the table cannot be sure, and outside the table.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

// The boundaries of one scale, each widened into a band of relative width kGuard on both sides.
// A value above a band has a code certainly at or above the band's code, one below it a code
// certainly below: at the boundary 10^(k / scale) the product log10(v) * scale moves by about
// scale * 4.3e-10 across the band, far more than log10, the product with the scale or pow (for
// the table) can be off by at these sizes (some 1e-14). Empty, or made for another scale, it
// leaves every code to log10.
struct LogCodeBoundaries {
    static constexpr double kGuard = 1e-9;
    // Values from 1 up to 2^kOctaves are looked up; larger ones ask log10.
    static constexpr int32_t kOctaves = 24;
    static constexpr int32_t kMaxBoundaries = 112;

    struct Band {
        double below; // the boundary times (1 - kGuard)
        double above; // the boundary times (1 + kGuard)
    };

    double scale = 0.0;
    int32_t count = 0;                            // boundaries 1..count are in the table
    std::array<Band, kMaxBoundaries + 1> bands{}; // indexed by code; 0 unused
    // For each octave [2^e, 2^(e+1)), the codes whose band lies wholly below 2^e: every value of
    // the octave has at least that code.
    std::array<uint8_t, kOctaves> first_code{};

    // Fills the table for scale (> 0).
    void prepare(double code_scale) {
        *this = LogCodeBoundaries{};
        if (!(code_scale > 0.0)) return;
        const double top = std::ldexp(1.0, kOctaves);
        int32_t k = 1;
        for (; k <= kMaxBoundaries; ++k) {
            const double boundary = std::pow(10.0, k / code_scale);
            bands[static_cast<std::size_t>(k)] = {boundary * (1.0 - kGuard),
                                                  boundary * (1.0 + kGuard)};
            count = k;
            if (boundary > top) break;
        }
        for (int32_t e = 0; e < kOctaves; ++e) {
            const double least = std::ldexp(1.0, e);
            uint8_t below = 0;
            for (int32_t c = 1; c <= count && bands[static_cast<std::size_t>(c)].above < least; ++c)
                below = static_cast<uint8_t>(c);
            first_code[static_cast<std::size_t>(e)] = below;
        }
        // A table cut short would leave the top octaves to log10, which is still exact.
        scale = code_scale;
    }

    // (uint32_t)(log10(v) * code_scale) into code, or false (code untouched) when the table
    // cannot tell: inside a band, for v below 1, at or above 2^kOctaves, for NaN, and with a
    // table made for another scale.
    bool code_of(double v, double code_scale, uint32_t& code) const {
        if (scale != code_scale) return false;
        // The binary exponent of v; below 1, negative or NaN it wraps or lands past the table.
        const uint64_t octave = (std::bit_cast<uint64_t>(v) >> 52) - 1023u;
        if (octave >= static_cast<uint64_t>(kOctaves)) return false;
        int32_t k = first_code[static_cast<std::size_t>(octave)];
        while (k < count && v > bands[static_cast<std::size_t>(k + 1)].above)
            ++k;
        if (k >= count || !(v < bands[static_cast<std::size_t>(k + 1)].below)) return false;
        code = static_cast<uint32_t>(k);
        return true;
    }
};
