// Uses the FFTW wisdom recorded at build time only where it is exact: the same FFTW library and
// the same SIMD features as the machine that recorded it, where planning afresh with
// FFTW_ESTIMATE would make the same plans it names.
#include "engine/fft_wisdom.h"

#include <cstring>

#include <fftw3.h>

uint32_t fft_cpu_features() {
    uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The checks include the operating system's support for the wider registers.
    const bool present[] = {
        __builtin_cpu_supports("sse2") != 0, __builtin_cpu_supports("avx") != 0,
        __builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("fma") != 0,
        __builtin_cpu_supports("fma4") != 0, __builtin_cpu_supports("avx512f") != 0,
    };
    for (uint32_t bit = 0; bit < sizeof present / sizeof present[0]; ++bit)
        if (present[bit]) features |= 1u << bit;
#endif
    return features;
}

bool import_fft_wisdom(const FftWisdom& wisdom) {
    if (wisdom.text == nullptr || wisdom.text[0] == '\0' || wisdom.library == nullptr) return false;
    if (std::strcmp(wisdom.library, fftw_version) != 0) return false;
    if (wisdom.cpu != fft_cpu_features()) return false;
    return fftw_import_wisdom_from_string(wisdom.text) != 0;
}
