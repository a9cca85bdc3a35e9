// FFTW wisdom recorded when the library is built: the FFTW_ESTIMATE plans of every mode's transform
// lengths, as the planner made them on the build machine. Importing it before planning gives the
// very plans a fresh search would make there, without the search.
#pragma once

#include <cstdint>

struct FftWisdom {
    const char* library; // fftw_version of the FFTW it was recorded with
    uint32_t cpu;        // cpu_feature_bits() of the machine it was recorded on: the planner
                         // chooses by them, so wisdom is used only where they are the same
    const char* text;    // fftw_export_wisdom_to_string's text; empty when none was recorded
};

// The wisdom recorded at build time.
const FftWisdom& built_in_fft_wisdom();

// Imports wisdom into FFTW's planner when it was recorded with this FFTW library on a processor
// with the same features; false (and FFTW untouched) otherwise. FFTW's planner is not thread-safe:
// call it where plans are made, under the same lock.
bool import_fft_wisdom(const FftWisdom& wisdom);
