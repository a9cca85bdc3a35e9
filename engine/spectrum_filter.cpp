// Frequency-domain filtering shared by the input FIR, the output FIR and the binaural step: a
// spectrum is multiplied bin by bin by a response, in place, with DC and Nyquist dropped.
#include "engine/shared_dsp.h"

void multiply_spectrum(const Kernels& kernels, fftw_complex* spectrum, const fftw_complex* response,
                       int32_t half) {
    spectrum[0][0] = spectrum[0][1] = 0.0;
    kernels.multiply_bins(spectrum, response, 1, half);
    spectrum[half][0] = spectrum[half][1] = 0.0;
}
