// Uses the FFTW wisdom recorded at build time only where it is exact: the same FFTW library and
// the same SIMD features as the machine that recorded it, where planning afresh with
// FFTW_ESTIMATE would make the same plans it names.
#include "engine/fft_wisdom.h"

#include <cstring>

#include <fftw3.h>

#include "engine/kernels.h"

const FftWisdomPiece* fft_wisdom_piece(const FftWisdom& wisdom, int32_t length) {
    for (const FftWisdomPiece& piece : wisdom.pieces)
        if (piece.length == length) return &piece;
    return nullptr;
}

bool import_fft_wisdom(const FftWisdom& wisdom, int32_t length) {
    const FftWisdomPiece* piece = fft_wisdom_piece(wisdom, length);
    if (piece == nullptr || piece->text == nullptr || piece->text[0] == '\0') return false;
    if (wisdom.library == nullptr || std::strcmp(wisdom.library, fftw_version) != 0) return false;
    if (wisdom.cpu != cpu_feature_bits()) return false;
    return fftw_import_wisdom_from_string(piece->text) != 0;
}
