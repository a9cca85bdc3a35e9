// Energy normalisation of the modes with energy words: the frame carries the energy the encoder
// measured over the whole band (and, with two bands, over a low and a high band); the decoder
// scales its rebuilt bins to match. Bins 0 and half_fft_size are never scaled.
#include <algorithm>
#include <cmath>
#include <span>

#include "decoder/spectrum_rebuild.h"

namespace {

// The written bins of a band, ascending. The bins between them are +0.0: each would add +0.0 to
// the band's sum (which starts at +0.0 and only grows), and scaling leaves it +0.0 as long as the
// gain is finite, so the sums and scales over these alone give every value the full pass gives.
using BandBins = std::span<const uint16_t>;

BandBins bins_from(BandBins bins, int32_t first, int32_t end) {
    const auto from = std::ranges::lower_bound(bins, first);
    return {from, std::ranges::lower_bound(from, bins.end(), end)};
}

// The band's power, its bins added in ascending order.
double band_power(const fftw_complex* spectrum, BandBins bins) {
    double sum = 0.0;
    for (const uint16_t k : bins) {
        const double* bin = spectrum[k];
        sum += bin[0] * bin[0] + bin[1] * bin[1];
    }
    return sum;
}

// Scales bins first..end-1 (those of `bins` among them) so that their unnormalised transform
// carries `energy`. A band that decoded to silence, or whose energy word is 0, keeps its values.
void scale_band(const ModeInfo& mode, fftw_complex* spectrum, BandBins bins, int32_t first,
                int32_t end, uint32_t energy) {
    const double decoded = mode.fft_size() * std::sqrt(band_power(spectrum, bins));
    if (!(decoded > 0.0)) return;
    const double gain = energy / decoded;
    if (!(gain > 0.0)) return;
    if (std::isinf(gain)) {
        // Not reached (the smallest positive power leaves the gain far below the largest
        // double), but an infinite gain turns the +0.0 bins into NaN, so they are scaled too.
        for (int32_t k = first; k < end; ++k) {
            spectrum[k][0] *= gain;
            spectrum[k][1] *= gain;
        }
        return;
    }
    for (const uint16_t k : bins) {
        spectrum[k][0] *= gain;
        spectrum[k][1] *= gain;
    }
}

} // namespace

void normalise_energy(const ModeInfo& mode, const Kernels& kernels, const FrameFields& fields,
                      const WrittenBins& written, Synthesis& synthesis) {
    std::array<uint16_t, kMaxSpectrumBins> listed; // filled up to `count` below
    const int32_t half = mode.half_fft_size();
    const BandBins all(listed.data(), written.list(kernels, 1, half, listed.data()));
    fftw_complex* spectrum = synthesis.spectrum.get();
    const uint32_t energy_all = fields.energies[0];
    if (mode.energy_words == EnergyWords::whole_and_two_bands) {
        const uint32_t energy_low = fields.energies[1];
        const uint32_t energy_high = fields.energies[2];
        const int32_t upper = std::min(half, kHighBandEnd);
        const int32_t low_end = std::min(kLowBandEnd, upper);
        scale_band(mode, spectrum, bins_from(all, 1, low_end), 1, low_end, energy_low);
        scale_band(mode, spectrum, bins_from(all, kLowBandEnd, upper), kLowBandEnd, upper,
                   energy_high);
    }
    scale_band(mode, spectrum, all, 1, half, energy_all);
}
