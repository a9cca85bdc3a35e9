// The per-frame loops that have vector forms, as one table of functions per encoder or decoder,
// filled once when the object is made from one probe of the processor: the vector kernels it
// has, or the plain ones when KW_FORCE_PLAIN_KERNELS=1 is in the environment at that moment.
// Every vector kernel computes exactly what its plain one does, bit for bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <fftw3.h>

// What the KWE change test gathers from the bins: the change since the reference, summed in bin
// order, and the strongest chosen peak.
struct KweChange {
    double change = 0.0;
    double strongest = 0.0;
};

struct Kernels {
    // Whether every sample of samples[0, count) lies strictly inside -threshold..threshold.
    bool (*all_quiet)(const int16_t* samples, std::size_t count, int threshold) = nullptr;
    // The transform input: memory (overlap raw samples) then the frame, windowed over both ramps;
    // memory keeps the frame's last overlap raw samples. Needs overlap <= n - overlap.
    void (*frame_and_window)(const int16_t* samples, const double* window, double* memory,
                             double* input, int32_t overlap, int32_t n) = nullptr;
    // magnitude[k] = |spectrum[k]| for k in [first, last).
    void (*magnitudes)(const fftw_complex* spectrum, double* magnitude, int32_t first,
                       int32_t last) = nullptr;
    // Where every bin is a candidate, over bins [first, last): magnitude[k] = |spectrum[k]| /
    // scale (the square root, then the division), and each such value's class, the bits of it
    // rounded to float shifted right by 22 (modulo 512), counted in per_class[512]. With energy
    // not null, each bin's energy re * re + im * im is added, in bin order, to energy[0] and then
    // to energy[1].
    void (*candidate_magnitudes)(const fftw_complex* spectrum, double* magnitude,
                                 uint16_t* per_class, int32_t first, int32_t last, double scale,
                                 double* energy) = nullptr;
    // Over [first, last): flags[k] = 1 where values[k] >= upper, else 0; the k with lower <=
    // values[k] < upper listed in rising order, the first `room` of them. Returns how many there
    // are.
    int32_t (*flag_and_list)(const double* values, uint8_t* flags, int32_t* listed, int32_t room,
                             int32_t first, int32_t last, double lower, double upper) = nullptr;
    // Over bins 1..half-1: mark[k] = 1 where magnitude[k] is above both raw neighbours (bin half
    // read, not written), magnitude[k] divided by scale there and +0.0 elsewhere, used[k] = 0.
    void (*mark_local_maxima)(double* magnitude, uint8_t* mark, uint8_t* used, int32_t half,
                              double scale) = nullptr;
    // The KWE change over bins [start, end) between the chosen bins now and the reference.
    KweChange (*kwe_change)(const double* magnitude, const double* reference, const uint8_t* used,
                            const uint8_t* was_used, int32_t start, int32_t end) = nullptr;
    // spectrum[k] *= response[k] (complex) for k in [first, end).
    void (*multiply_bins)(fftw_complex* spectrum, const fftw_complex* response, int32_t first,
                          int32_t end) = nullptr;
    // signal[n] = raw[n] * window[n] + tail[n] and then tail[n] = raw[length + n] *
    // window[length + n], for n in [0, overlap).
    void (*overlap_add_ramps)(const double* raw, const double* window, double* signal, double* tail,
                              int32_t overlap, int32_t length) = nullptr;
    // out[n] = pcm_sample(signal[n]) for n in [0, count).
    void (*to_pcm)(const double* signal, int16_t* out, std::size_t count) = nullptr;
    // For each of `groups` groups of `width` bins, energy[g] = the sum, in bin order from +0.0,
    // of v * v over the bins of [g * width, g * width + width) inside [start, end), where v is
    // magnitude[b] if mark[b] is 1 and magnitude[b] > 0, and +0.0 otherwise.
    void (*group_energies)(const double* magnitude, const uint8_t* mark, double* energy,
                           int32_t width, int32_t groups, int32_t start, int32_t end) = nullptr;
    // Writes every k in [first, end) whose flags[k] is not 0 to out, ascending; returns how many.
    // out has room for end - first values, all of which may be written.
    std::size_t (*list_flagged)(const uint8_t* flags, int32_t first, int32_t end,
                                uint16_t* out) = nullptr;
    // selected[g] = 1 for the first `count` of values[0, n) in the order "larger value first, then
    // lower index" among those above 0 (never NaN), 0 for every other g: g is chosen when its
    // value is > 0 and fewer than count values rank before it.
    void (*strongest_of)(const double* values, uint8_t* selected, int32_t n,
                         int32_t count) = nullptr;
};

// The table of an object made now: the processor's kernels, or the plain ones when forced.
Kernels choose_kernels();
// The plain kernels alone, and the processor's without regard to the environment.
Kernels plain_kernels();
Kernels processor_kernels();
// Whether the environment asks for the plain kernels (KW_FORCE_PLAIN_KERNELS=1).
bool plain_kernels_forced();

// The processor features that decide which of FFTW's SIMD solvers may run, one bit each (SSE2,
// AVX, AVX2, FMA, FMA4, AVX-512F), from the same probe as the kernels.
uint32_t cpu_feature_bits();

// The group coding value of a bin: its magnitude where it is a candidate with something left
// after the peaks, +0.0 elsewhere; selected by a mask, since whether a bin counts is as good as
// random. The encoder's group records and the group energy kernels share it.
[[gnu::always_inline]] inline double group_bin_value(const double* magnitude, const uint8_t* mark,
                                                     int32_t bin) {
    const double m = magnitude[bin];
    const uint64_t counts = (mark[bin] == 1) & (m > 0.0);
    return std::bit_cast<double>(std::bit_cast<uint64_t>(m) & (0 - counts));
}

// One output sample: saturated to the 16-bit range, then truncated toward zero; NaN gives 0.
// The library's float input follows the same rule.
inline int16_t pcm_sample(double v) {
    if (v > 32767.0) {
        v = 32767.0;
    } else if (v < -32768.0) {
        v = -32768.0;
    } else if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int16_t>(v);
}
