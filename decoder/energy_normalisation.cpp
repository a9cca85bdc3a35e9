// Energy normalisation of the modes with energy words: the frame carries the energy the encoder
// measured over the whole band (and, with two bands, over a low and a high band); the decoder
// scales its rebuilt bins to match. Bins 0 and half_fft_size are never scaled.
#include <algorithm>
#include <cmath>

#include "decoder/spectrum_rebuild.h"

namespace {

double band_power(DecoderState& engine, int32_t first, int32_t end) {
    double sum = 0.0;
    for (int32_t k = first; k < end; ++k) {
        const double* bin = engine.synthesis.spectrum[k];
        sum += bin[0] * bin[0] + bin[1] * bin[1];
    }
    return sum;
}

// Scales bins first..end-1 so that their unnormalised transform carries `energy`. A band that
// decoded to silence, or whose energy word is 0, keeps its values.
void scale_band(DecoderState& engine, int32_t first, int32_t end, uint32_t energy) {
    const double decoded = engine.mode->fft_size() * std::sqrt(band_power(engine, first, end));
    if (!(decoded > 0.0)) return;
    const double gain = energy / decoded;
    if (!(gain > 0.0)) return;
    for (int32_t k = first; k < end; ++k) {
        engine.synthesis.spectrum[k][0] *= gain;
        engine.synthesis.spectrum[k][1] *= gain;
    }
}

} // namespace

void normalise_energy(DecoderState& engine, const FrameFields& fields) {
    const uint32_t energy_all = fields.energies[0];
    if (engine.mode->energy_words == EnergyWords::whole_and_two_bands) {
        const uint32_t energy_low = fields.energies[1];
        const uint32_t energy_high = fields.energies[2];
        const int32_t upper = std::min(engine.mode->half_fft_size(), kHighBandEnd);
        scale_band(engine, 1, std::min(kLowBandEnd, upper), energy_low);
        scale_band(engine, kLowBandEnd, upper, energy_high);
    }
    scale_band(engine, 1, engine.mode->half_fft_size(), energy_all);
}
