// Frequency-domain filtering shared by the input FIR, the output FIR and the binaural step: a
// spectrum is multiplied bin by bin by a response, in place, with DC and Nyquist dropped.
#include "engine/engine_state.h"

void multiply_spectrum(EngineState& engine, fftw_complex* spectrum, const fftw_complex* response) {
    const int32_t half = engine.half_fft_size;
    spectrum[0][0] = spectrum[0][1] = 0.0;
    for (int32_t k = 1; k < half; ++k) {
        const double hr = response[k][0], hi = response[k][1];
        const double wr = spectrum[k][0], wi = spectrum[k][1];
        spectrum[k][0] = hr * wr - hi * wi;
        spectrum[k][1] = hr * wi + hi * wr;
    }
    spectrum[half][0] = spectrum[half][1] = 0.0;
}
