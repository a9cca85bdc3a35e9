// Peak placement: each position code moves a running bin position up the spectrum (with the
// mode family's long moves for codes 0 and 7); the item's amplitude and phase codes then set that
// bin. Moves past the top of the spectrum stop at half_fft_size with a level of 0. The level and
// the cos and sin of every code a mode can send come from tables made with the mode.
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <utility>

#include "decoder/spectrum_rebuild.h"

namespace {

// The moves of the position codes with a long move: 0 (two escape units) always, and 7 (four)
// in the modes with long escapes; every other code moves by its value. Fetched once per frame.
struct PositionMoves {
    int64_t zero;
    int64_t seven;

    explicit PositionMoves(const DecoderState& engine) {
        zero = 2 * int64_t{engine.mode->peak_delta_escape};
        seven = engine.mode->long_escape ? 4 * int64_t{engine.mode->peak_delta_escape} : 7;
    }

    int64_t of(uint32_t code) const {
        if (code == 0) return zero;
        if (code == 7) return seven;
        return code;
    }
};

double peak_level(const DecoderState& engine, uint32_t code) {
    return code < kCodeTableSize ? engine.tables.peak_level[code]
                                 : peak_code_level(*engine.mode, engine.scales, code);
}

// cos and sin of the angle of a phase code.
std::pair<double, double> phase_rotation(const DecoderState& engine, uint32_t code) {
    if (code < kCodeTableSize)
        return {engine.tables.phase_cos[code], engine.tables.phase_sin[code]};
    const double angle = phase_code_angle(*engine.mode, engine.scales, code);
    return {std::cos(angle), std::sin(angle)};
}

} // namespace

void place_peaks(DecoderState& engine, const FrameFields& codes) {
    const int64_t top = engine.mode->half_fft_size();
    const PositionMoves moves(engine);
    const double gain = engine.mode->quantiser->spectrum_gain;
    fftw_complex* spectrum = engine.synthesis.spectrum.get();
    int64_t position = 0;
    const auto peaks =
        static_cast<std::size_t>(std::max(0, std::min(engine.mode->peak_count, kMaxCodedItems)));
    const auto phased = static_cast<std::size_t>(std::max(0, engine.mode->phased_peak_count));
    for (std::size_t j = 0; j < peaks; ++j) {
        position += moves.of(codes.positions[j]);
        double level = peak_level(engine, codes.amplitudes[j]);
        if (position > top) {
            position = top;
            level = 0.0;
        }
        // A peak always writes both parts of its bin, erasing any group value there.
        double* bin = spectrum[position];
        if (j < phased) {
            const auto [c, s] = phase_rotation(engine, codes.phases[j]);
            bin[0] = c * level * gain;
            bin[1] = s * level * gain;
        } else {
            bin[0] = 0.0;
            bin[1] = level * gain;
        }
    }
}
