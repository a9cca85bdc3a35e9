// Frequency-domain filtering shared by the input FIR, the output FIR and the binaural step: a
// spectrum is multiplied bin by bin by a response, with DC and Nyquist dropped.
#include <algorithm>

#include "engine/engine_state.h"

void multiply_spectrum(EngineState& engine, fftw_complex* spectrum, fftw_complex* work,
                       const fftw_complex* response) {
    // A complex bin is two doubles; copy and clear them as one flat run.
    std::copy_n(&spectrum[0][0], 2 * engine.spectrum_bins, &work[0][0]);
    std::fill_n(&spectrum[0][0], 2 * engine.spectrum_bins, 0.0);
    for (int32_t k = 1; k < engine.half_fft_size; ++k) {
        const double hr = response[k][0], hi = response[k][1];
        const double wr = work[k][0], wi = work[k][1];
        spectrum[k][0] = hr * wr - hi * wi;
        spectrum[k][1] = hr * wi + hi * wr;
    }
}
