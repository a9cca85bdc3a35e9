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
// scale * 4.3e-10 across the band, far more than log10, the product with the scale or the
// table's boundaries can be off by at these sizes (some 1e-14). Empty, or made for another scale,
// it leaves every code to log10.
struct LogCodeBoundaries {
    static constexpr double kGuard = 1e-9;
    // Values from 1 up to 2^kOctaves are looked up; larger ones ask log10.
    static constexpr int32_t kOctaves = 24;
    static constexpr int32_t kMaxBoundaries = 112;
    // Each octave is cut into 2^kSliceBits slices by the leading bits of the mantissa; a slice
    // (a ratio of 2^(1/16) = 1.044) holds at most one boundary of any scale up to 50 codes per
    // decade, so one comparison finds the code.
    static constexpr int kSliceBits = 4;
    static constexpr int32_t kSlices = kOctaves << kSliceBits;

    struct Band {
        double below; // the boundary times (1 - kGuard)
        double above; // the boundary times (1 + kGuard)
    };

    double scale = 0.0;
    int32_t count = 0; // boundaries 1..count are in the table
    // Indexed by code; 0 unused. Past count a band that no value lies below and none above.
    std::array<Band, kMaxBoundaries + 2> bands{};
    // For each slice, the codes whose band lies wholly below its least value: every value of
    // the slice has at least that code.
    std::array<uint8_t, kSlices> first_code{};

    // The slice of v, 0 for [1, 2^(1/16)); below 1, negative or NaN it wraps or lands past the
    // table.
    static uint64_t slice_of(double v) {
        return (std::bit_cast<uint64_t>(v) >> (52 - kSliceBits)) - (uint64_t{1023} << kSliceBits);
    }

    // Fills the table for scale (> 0).
    void prepare(double code_scale) {
        *this = LogCodeBoundaries{};
        if (!(code_scale > 0.0)) return;
        const double top = std::ldexp(1.0, kOctaves);
        // Each boundary is the one before times 10^(1 / scale): after a hundred products it is
        // still within some 1e-14 of 10^(k / scale), and a product is far cheaper than pow.
        const double ratio = std::pow(10.0, 1.0 / code_scale);
        double boundary = 1.0;
        for (int32_t k = 1; k <= kMaxBoundaries; ++k) {
            boundary *= ratio;
            bands[static_cast<std::size_t>(k)] = {boundary * (1.0 - kGuard),
                                                  boundary * (1.0 + kGuard)};
            count = k;
            if (boundary > top) break;
        }
        for (auto k = static_cast<std::size_t>(count) + 1; k < bands.size(); ++k)
            bands[k] = {0.0, INFINITY};
        // The slices rise, so the count of bands below each one only grows.
        int32_t below = 0;
        for (int32_t s = 0; s < kSlices; ++s) {
            const double least = std::bit_cast<double>(
                (static_cast<uint64_t>(s) + (uint64_t{1023} << kSliceBits)) << (52 - kSliceBits));
            while (below < count && bands[static_cast<std::size_t>(below) + 1].above < least)
                ++below;
            first_code[static_cast<std::size_t>(s)] = static_cast<uint8_t>(below);
        }
        // A table cut short would leave the top slices to log10, which is still exact.
        scale = code_scale;
    }

    // (uint32_t)(log10(v) * code_scale) into code, or false (code untouched) when the table
    // cannot tell: inside a band, for v below 1, at or above 2^kOctaves, for NaN, and with a
    // table made for another scale.
    bool code_of(double v, double code_scale, uint32_t& code) const {
        if (scale != code_scale) return false;
        const uint64_t slice = slice_of(v);
        if (slice >= static_cast<uint64_t>(kSlices)) return false;
        std::size_t k = first_code[slice];
        // Without a branch: whether v lies above the next band is as good as random.
        k += static_cast<std::size_t>(v > bands[k + 1].above);
        if (!(v < bands[k + 1].below)) return false;
        code = static_cast<uint32_t>(k);
        return true;
    }

    // The code of v >= 1: the table's where it is sure, log10's otherwise. An infinite value has
    // no code of its own and takes the largest, as huge ones do.
    uint32_t code_or_log(double v, double code_scale) const {
        uint32_t code = 0;
        if (code_of(v, code_scale, code)) return code;
        const double product = std::log10(v) * code_scale;
        return product < 0x1p32 ? static_cast<uint32_t>(product) : ~uint32_t{0};
    }
};
