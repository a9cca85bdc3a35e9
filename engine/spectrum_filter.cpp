// Frequency-domain filtering shared by the input FIR, the output FIR and the binaural step: a
// spectrum is multiplied bin by bin by a response, in place, with DC and Nyquist dropped.
#include "engine/engine_state.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KW_SPECTRUM_AVX 1
#endif

namespace {

void multiply_bins(fftw_complex* spectrum, const fftw_complex* response, int32_t first,
                   int32_t end) {
    for (int32_t k = first; k < end; ++k) {
        const double hr = response[k][0], hi = response[k][1];
        const double wr = spectrum[k][0], wi = spectrum[k][1];
        spectrum[k][0] = hr * wr - hi * wi;
        spectrum[k][1] = hr * wi + hi * wr;
    }
}

#if defined(KW_SPECTRUM_AVX)
// Two bins per vector, as (re, im, re, im). Each lane does what multiply_bins does, with the
// same operands in the same order: (hr, hr) * (wr, wi) and (hi, hi) * (wi, wr) give the four
// products, and addsub subtracts in the real lanes and adds in the imaginary ones. Plain AVX
// has no fused multiply-add, so every product is rounded before the sum as before.
__attribute__((target("avx"))) int32_t multiply_bin_pairs_avx(fftw_complex* spectrum,
                                                              const fftw_complex* response,
                                                              int32_t first, int32_t end) {
    int32_t k = first;
    for (; k + 1 < end; k += 2) {
        double* bins = spectrum[k];
        const double* h = response[k];
        const __m256d w = _mm256_loadu_pd(bins);
        const __m256d hr = _mm256_movedup_pd(_mm256_loadu_pd(h));
        const __m256d hi = _mm256_permute_pd(_mm256_loadu_pd(h), 0xF);
        const __m256d w_swapped = _mm256_permute_pd(w, 0x5);
        const __m256d product =
            _mm256_addsub_pd(_mm256_mul_pd(hr, w), _mm256_mul_pd(hi, w_swapped));
        _mm256_storeu_pd(bins, product);
    }
    return k;
}
#endif

} // namespace

void multiply_spectrum(const KernelSet& kernels, fftw_complex* spectrum,
                       const fftw_complex* response, int32_t half) {
    spectrum[0][0] = spectrum[0][1] = 0.0;
    int32_t k = 1;
#if defined(KW_SPECTRUM_AVX)
    if (kernels.avx) k = multiply_bin_pairs_avx(spectrum, response, k, half);
#endif
    multiply_bins(spectrum, response, k, half);
    spectrum[half][0] = spectrum[half][1] = 0.0;
}
