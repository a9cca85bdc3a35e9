// Peak placement: each position code moves a running bin position up the spectrum (with the
// mode family's long moves for codes 0 and 7); the item's amplitude and phase codes then set that
// bin. Moves past the top of the spectrum stop at half_fft_size with a level of 0. The level and
// the cos and sin of every code a mode can send come from tables made with the mode.
#include <cmath>
#include <cstddef>

#include "decoder/spectrum_rebuild.h"

namespace {

// The move of one position code.
int64_t position_move(EngineState& engine, uint32_t code) {
    if (engine.low_rate_mode == 1 || engine.sample_rate == 8000) {
        return code == 0 ? 30 : code;
    }
    if (code == 0) return 2 * int64_t{engine.peak_delta_escape};
    if (code == 7 && engine.hq_mode == 1) return 4 * int64_t{engine.peak_delta_escape};
    return code;
}

double peak_level(EngineState& engine, uint32_t code) {
    return code < kCodeTableSize ? engine.peak_level_table[code] : peak_code_level(engine, code);
}

} // namespace

void place_peaks(EngineState& engine, const CodeLists& codes) {
    const int64_t top = engine.half_fft_size;
    int64_t position = 0;
    const auto peaks =
        static_cast<std::size_t>(std::max(0, std::min(engine.peak_count, kMaxCodedItems)));
    const auto phased = static_cast<std::size_t>(std::max(0, engine.phased_peak_count));
    for (std::size_t j = 0; j < peaks; ++j) {
        position += position_move(engine, codes.positions[j]);
        double level = peak_level(engine, codes.amplitudes[j]);
        if (position > top) {
            position = top;
            level = 0.0;
        }
        // A peak always writes both parts of its bin, erasing any group value there.
        double* bin = engine.synthesis_spectrum[position];
        if (j < phased) {
            const uint32_t code = codes.phases[j];
            double c = 0.0, s = 0.0;
            if (code < kCodeTableSize) {
                c = engine.phase_cos_table[code];
                s = engine.phase_sin_table[code];
            } else {
                const double angle = phase_code_angle(engine, code);
                c = std::cos(angle);
                s = std::sin(angle);
            }
            bin[0] = c * level * engine.spectrum_gain;
            bin[1] = s * level * engine.spectrum_gain;
        } else {
            bin[0] = 0.0;
            bin[1] = level * engine.spectrum_gain;
        }
    }
}
