// FFTW wisdom recorded when the library is built: the FFTW_ESTIMATE plans of every mode's transform
// length, in both directions, as the planner made them on the build machine, one piece per length.
// Importing a length's piece before its first plan gives the very plans a fresh search would make
// there, without the search; a run of one mode reads only its own length's piece.
#pragma once

#include <cstdint>
#include <span>

// The wisdom of one transform length: what FFTW recorded planning it alone, both directions.
struct FftWisdomPiece {
    int32_t length;
    const char* text; // fftw_export_wisdom_to_string's text
};

struct FftWisdom {
    const char* library; // fftw_version of the FFTW it was recorded with
    uint32_t cpu;        // cpu_feature_bits() of the machine it was recorded on: the planner
                         // chooses by them, so wisdom is used only where they are the same
    std::span<const FftWisdomPiece> pieces; // none when no wisdom was recorded
};

// The wisdom recorded at build time.
const FftWisdom& built_in_fft_wisdom();

// The piece of wisdom for a transform length; null when there is none.
const FftWisdomPiece* fft_wisdom_piece(const FftWisdom& wisdom, int32_t length);

// Imports the piece of wisdom for a transform length into FFTW's planner when it was recorded with
// this FFTW library on a processor with the same features; false (and FFTW untouched) otherwise or
// when it holds no piece for that length. FFTW's planner is not thread-safe: call it where plans
// are made, under the same lock.
bool import_fft_wisdom(const FftWisdom& wisdom, int32_t length);
