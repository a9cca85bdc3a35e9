// Uses the FFTW wisdom recorded at build time only where it is exact: the same FFTW library and
// the same SIMD features as the machine that recorded it, where planning afresh with
// FFTW_ESTIMATE would make the same plans it names.
#include "engine/fft_wisdom.h"

#include <cstring>

#include <fftw3.h>

#include "engine/kernels.h"

bool import_fft_wisdom(const FftWisdom& wisdom) {
    if (wisdom.text == nullptr || wisdom.text[0] == '\0' || wisdom.library == nullptr) return false;
    if (std::strcmp(wisdom.library, fftw_version) != 0) return false;
    if (wisdom.cpu != cpu_feature_bits()) return false;
    return fftw_import_wisdom_from_string(wisdom.text) != 0;
}
