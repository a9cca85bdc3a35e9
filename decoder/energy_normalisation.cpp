// Energy normalisation of the HQ modes: the frame carries the energy the encoder measured over
// the whole band (and, at 48 kHz, over a low and a high band); the decoder scales its rebuilt
// bins to match. Bins 0 and half_fft_size are never scaled.
#include <algorithm>
#include <cmath>

#include "decoder/spectrum_rebuild.h"
#include "engine/frame_layout.h"

namespace {

// A 32-bit word, sent most significant byte first: as fields are read most significant bit
// first, its four bytes read as one 32-bit field.
uint32_t read_energy_word(FieldReader& fields) {
    return fields.read(kEnergyWordBits);
}

double band_power(EngineState& engine, int32_t first, int32_t end) {
    double sum = 0.0;
    for (int32_t k = first; k < end; ++k) {
        const double* bin = engine.synthesis_spectrum[k];
        sum += bin[0] * bin[0] + bin[1] * bin[1];
    }
    return sum;
}

// Scales bins first..end-1 so that their unnormalised transform carries `energy`. A band that
// decoded to silence, or whose energy word is 0, keeps its values.
void scale_band(EngineState& engine, int32_t first, int32_t end, uint32_t energy) {
    const double decoded = engine.mode->fft_size() * std::sqrt(band_power(engine, first, end));
    if (!(decoded > 0.0)) return;
    const double gain = energy / decoded;
    if (!(gain > 0.0)) return;
    for (int32_t k = first; k < end; ++k) {
        engine.synthesis_spectrum[k][0] *= gain;
        engine.synthesis_spectrum[k][1] *= gain;
    }
}

} // namespace

void normalise_energy(EngineState& engine, FieldReader& fields) {
    const uint32_t energy_all = read_energy_word(fields);
    if (engine.mode->energy_words == EnergyWords::whole_and_two_bands) {
        const uint32_t energy_low = read_energy_word(fields);
        const uint32_t energy_high = read_energy_word(fields);
        const int32_t upper = std::min(engine.mode->half_fft_size(), kHighBandEnd);
        scale_band(engine, 1, std::min(kLowBandEnd, upper), energy_low);
        scale_band(engine, kLowBandEnd, upper, energy_high);
    }
    scale_band(engine, 1, engine.mode->half_fft_size(), energy_all);
}
