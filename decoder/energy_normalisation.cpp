// Energy normalisation of the modes with energy words: the frame carries the energy the encoder
// measured over the whole band (and, with two bands, over a low and a high band); the decoder
// scales its rebuilt bins to match. Bins 0 and half_fft_size are never scaled.
#include <algorithm>
#include <cmath>

#include "decoder/spectrum_rebuild.h"

namespace {

double band_power(const Synthesis& synthesis, int32_t first, int32_t end) {
    double sum = 0.0;
    for (int32_t k = first; k < end; ++k) {
        const double* bin = synthesis.spectrum[k];
        sum += bin[0] * bin[0] + bin[1] * bin[1];
    }
    return sum;
}

// Scales bins first..end-1 so that their unnormalised transform carries `energy`. A band that
// decoded to silence, or whose energy word is 0, keeps its values.
void scale_band(const ModeInfo& mode, Synthesis& synthesis, int32_t first, int32_t end,
                uint32_t energy) {
    const double decoded = mode.fft_size() * std::sqrt(band_power(synthesis, first, end));
    if (!(decoded > 0.0)) return;
    const double gain = energy / decoded;
    if (!(gain > 0.0)) return;
    for (int32_t k = first; k < end; ++k) {
        synthesis.spectrum[k][0] *= gain;
        synthesis.spectrum[k][1] *= gain;
    }
}

} // namespace

void normalise_energy(const ModeInfo& mode, const FrameFields& fields, Synthesis& synthesis) {
    const uint32_t energy_all = fields.energies[0];
    if (mode.energy_words == EnergyWords::whole_and_two_bands) {
        const uint32_t energy_low = fields.energies[1];
        const uint32_t energy_high = fields.energies[2];
        const int32_t upper = std::min(mode.half_fft_size(), kHighBandEnd);
        scale_band(mode, synthesis, 1, std::min(kLowBandEnd, upper), energy_low);
        scale_band(mode, synthesis, kLowBandEnd, upper, energy_high);
    }
    scale_band(mode, synthesis, 1, mode.half_fft_size(), energy_all);
}
