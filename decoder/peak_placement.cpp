// Peak placement: each position code moves a running bin position up the spectrum (with the
// mode family's long moves for codes 0 and 7); the item's amplitude and phase codes then set that
// bin. Moves past the top of the spectrum stop at half_fft_size with a level of 0. The level and
// the cos and sin of every code a mode can send come from tables made with the mode.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "decoder/spectrum_rebuild.h"

namespace {

// The moves of the position codes with a long move: 0 (two escape units) always, and 7 (four)
// in the modes with long escapes; every other code moves by its value. Fetched once per frame
// into a table of the codes 0..7, so that the code picks its move without a branch on it.
struct PositionMoves {
    std::array<int64_t, 8> short_codes;

    explicit PositionMoves(const ModeInfo& mode) {
        for (std::size_t code = 0; code < short_codes.size(); ++code)
            short_codes[code] = static_cast<int64_t>(code);
        short_codes[0] = 2 * int64_t{mode.peak_delta_escape};
        if (mode.long_escape) short_codes[7] = 4 * int64_t{mode.peak_delta_escape};
    }

    int64_t of(uint32_t code) const { return code < 8 ? short_codes[code] : code; }
};

double peak_level(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                  uint32_t code) {
    return code < kCodeTableSize ? tables.peak_level[code] : peak_code_level(mode, scales, code);
}

// cos and sin of the angle of a phase code.
std::pair<double, double> phase_rotation(const ModeInfo& mode, const CodeScales& scales,
                                         const CodeTables& tables, uint32_t code) {
    if (code < kCodeTableSize) return {tables.phase_cos[code], tables.phase_sin[code]};
    const double angle = phase_code_angle(mode, scales, code);
    return {std::cos(angle), std::sin(angle)};
}

} // namespace

void place_peaks(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                 const FrameFields& codes, Synthesis& synthesis, WrittenBins& written) {
    const int64_t top = mode.half_fft_size();
    const PositionMoves moves(mode);
    const double gain = mode.quantiser->spectrum_gain;
    fftw_complex* spectrum = synthesis.spectrum.get();
    int64_t position = 0;
    const auto peaks =
        static_cast<std::size_t>(std::max(0, std::min(mode.peak_count, kMaxCodedItems)));
    const auto phased = static_cast<std::size_t>(std::max(0, mode.phased_peak_count));
    for (std::size_t j = 0; j < peaks; ++j) {
        position += moves.of(codes.positions[j]);
        double level = peak_level(mode, scales, tables, codes.amplitudes[j]);
        if (position > top) {
            position = top;
            level = 0.0;
        }
        // A peak always writes both parts of its bin, erasing any group value there.
        double* bin = spectrum[position];
        written.mark(position);
        if (j < phased) {
            const auto [c, s] = phase_rotation(mode, scales, tables, codes.phases[j]);
            bin[0] = c * level * gain;
            bin[1] = s * level * gain;
        } else {
            bin[0] = 0.0;
            bin[1] = level * gain;
        }
    }
}
