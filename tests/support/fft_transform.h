// One FFTW transform of a mode's length as the engine plans it, on a fixed pseudo-random input,
// with the plan's own description: what the tests of the FFT set-up compare plan for plan.
#pragma once

#include <set>
#include <string>
#include <vector>

struct FftTransform {
    bool planned = false;
    std::string plan_text;      // fftw_sprint_plan's description
    std::vector<double> output; // the spectrum (re, im per bin) or the real signal
};

// Every mode's transform length (frame plus overlap).
std::set<int> mode_fft_lengths();

// Plans n points out of place on fftw_malloc'd arrays with flags and runs it once.
FftTransform run_fft(int n, bool forward, unsigned flags);

// Bit for bit the same values.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b);

// Fails the current test unless both were planned, with the same plan and the same output bits.
void expect_same_transform(const FftTransform& made, const FftTransform& searched);
