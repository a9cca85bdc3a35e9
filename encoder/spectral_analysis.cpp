// Spectral analysis: per-bin magnitudes, the energies of the energy words, which bins may become
// peaks, the strongest of them within the mode's search range, and for KWE whether the frame
// changed enough since the last coded one to be worth sending.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "encoder/analysis.h"
#include "encoder/strongest.h"
#include "encoder/encoder_state.h"
#include "engine/frame_layout.h"

namespace {

double bin_energy(const Analysis& analysis, int32_t k) {
    const fftw_complex& x = analysis.spectrum[k];
    return x[0] * x[0] + x[1] * x[1];
}

} // namespace

namespace {

void magnitudes(const Kernels& kernels, Analysis& analysis, int32_t first, int32_t last) {
    kernels.magnitudes(analysis.spectrum.get(), analysis.magnitude.get(), first, last);
}

// Stores the magnitudes of bins [first, last) and adds their energies, in bin order, both to
// `total` and to a sum of their own, which it returns.
double magnitudes_and_energy(Analysis& analysis, int32_t first, int32_t last, double& total) {
    double* magnitude = analysis.magnitude.get();
    double band = 0.0;
    for (int32_t k = first; k < last; ++k) {
        const double e = bin_energy(analysis, k);
        magnitude[k] = std::sqrt(e);
        total += e;
        band += e;
    }
    return band;
}

// The energies of the frame's energy words alongside the magnitudes: the whole spectrum, and
// with two bands theirs as well.
// Each sum takes its bins in rising order, one addition per bin.
void magnitudes_and_energies(const ModeInfo& mode, Analysis& analysis) {
    const int32_t half = mode.half_fft_size();
    double total = 0.0;
    if (mode.energy_words != EnergyWords::whole_and_two_bands) {
        magnitudes_and_energy(analysis, 1, half, total);
        analysis.frame_energy = std::sqrt(total);
        return;
    }
    const int32_t low_end = std::min(kLowBandEnd, half);
    const int32_t high_end = std::min(kHighBandEnd, half);
    const double low = magnitudes_and_energy(analysis, 1, low_end, total);
    const double high = magnitudes_and_energy(analysis, low_end, high_end, total);
    magnitudes_and_energy(analysis, high_end, half, total);
    analysis.frame_energy = std::sqrt(total);
    analysis.low_band_energy = std::sqrt(low);
    analysis.high_band_energy = std::sqrt(high);
}

KweChange kwe_change(const Kernels& kernels, const ModeInfo& mode, const Analysis& analysis,
                     const KweReference& reference) {
    return kernels.kwe_change(analysis.magnitude.get(), reference.values.get(),
                              analysis.chosen.get(), reference.flags.get(), mode.search_start,
                              mode.search_end);
}

} // namespace

void compute_magnitudes(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis) {
    const int32_t half = mode.half_fft_size();
    double* magnitude = analysis.magnitude.get();
    for (int32_t k : {0, half}) {
        magnitude[k] = 0.0;
        analysis.candidate[k] = 0;
        analysis.chosen[k] = 0;
    }
    analysis.frame_energy = 0.0;
    analysis.low_band_energy = 0.0;
    analysis.high_band_energy = 0.0;
    // Each bin's energy is computed once, for its magnitude and the energy sums alike.
    if (mode.energy_words != EnergyWords::none)
        magnitudes_and_energies(mode, analysis);
    else
        magnitudes(kernels, analysis, 1, half);
}

void mark_candidates(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis) {
    const int32_t half = mode.half_fft_size();
    const double scale = mode.fft_size();
    double* magnitude = analysis.magnitude.get();
    uint8_t* mark = analysis.candidate.get();
    uint8_t* used = analysis.chosen.get();
    if (!mode.local_maxima_only) {
        for (int32_t k = 1; k < half; ++k) {
            used[k] = 0;
            mark[k] = 1;
            magnitude[k] /= scale;
        }
        return;
    }
    kernels.mark_local_maxima(magnitude, mark, used, half, scale);
}

namespace {

// Magnitude classes of half an octave: the exponent and first mantissa bit of the magnitude
// rounded to float (the rounding never lowers a larger value below a smaller one, and positive
// floats order like their bit patterns). The sign bit is dropped, so a negative value counts as
// its size: it never gets chosen, which the scan finds out.
constexpr int32_t kClassCount = 512;
constexpr int kClassShift = 22;
// Classes above the one of 2^16 are left out of the search for the floor (which only lowers it);
// no frame of 16-bit samples has a normalised magnitude there.
constexpr int32_t kTopClass = (127 + 16) << 1;

uint32_t magnitude_class(double m) {
    return (std::bit_cast<uint32_t>(static_cast<float>(m)) >> kClassShift) % kClassCount;
}

// The largest double below the least float of class c: every value at least that float lies in
// class c or above (a value just under it may round up into class c as well).
double below_class(int32_t c) {
    const double least = std::bit_cast<float>(static_cast<uint32_t>(c) << kClassShift);
    return std::bit_cast<double>(std::bit_cast<uint64_t>(least) - 1); // least > 0
}

// A floor meant to leave just over `count` bins of [start, end) above it (0 when there are not
// that many). Bins are counted whatever their marks, and a value just under a class may have
// rounded into it, so whether `count` eligible bins really lie above is for the scan to tell.
double selection_floor(const double* magnitude, int32_t start, int32_t end, int32_t count) {
    std::array<uint16_t, kClassCount> per_class{}; // a frame has far fewer than 65536 bins
#pragma GCC unroll 4
    for (int32_t k = start; k < end; ++k)
        ++per_class[magnitude_class(magnitude[k])];
    int32_t above = 0;
    int32_t c = kTopClass + 1;
    while (c > 1 && above < count)
        above += per_class[static_cast<std::size_t>(--c)];
    return above >= count ? below_class(c) : 0.0;
}

using ChosenPeaks = StrongestItems<kMaxCodedItems>;

// The strongest `count` eligible bins of [start, end) above floor.
ChosenPeaks strongest_above(const Analysis& analysis, int32_t start, int32_t end, int32_t count,
                            double floor) {
    ChosenPeaks chosen(count, floor);
    const double* magnitude = analysis.magnitude.get();
    const uint8_t* mark = analysis.candidate.get();
    const uint8_t* used = analysis.chosen.get();
    // Most bins are too weak to get in, which one comparison tells first.
    double bar = chosen.bar();
    for (int32_t k = start; k < end; ++k) {
        const double m = magnitude[k];
        if (!(m > bar) || mark[k] != 1 || used[k] != 0) continue;
        chosen.offer(m, k);
        bar = chosen.bar();
    }
    return chosen;
}

} // namespace

// Picks the same bins as `count` searches for the strongest candidate not yet chosen (the lowest
// bin winning a tie): the chosen set is the first `count` eligible bins in the order (larger
// magnitude, then lower bin). Any floor gives that set
// when `count` eligible bins lie above it, since each bin under it then has `count` bins ranking
// before it; otherwise the scan is done again from 0. Where every bin is a candidate, a floor
// from a first pass keeps all but a few bins out of the heap. (With local maxima only, most bins
// are 0 and never reach the heap anyway.)
void select_peaks(const ModeInfo& mode, Analysis& analysis, int32_t start, int32_t end,
                  int32_t count) {
    count = std::min(count, kMaxCodedItems);
    if (count <= 0 || start >= end) return;
    const double floor =
        mode.local_maxima_only ? 0.0 : selection_floor(analysis.magnitude.get(), start, end, count);
    ChosenPeaks chosen = strongest_above(analysis, start, end, count, floor);
    if (!chosen.full() && floor > 0.0) chosen = strongest_above(analysis, start, end, count, 0.0);
    uint8_t* used = analysis.chosen.get();
    chosen.for_each_index([used](int32_t k) { used[k] = 1; });
}

FrameOutcome kwe_change_outcome(const Kernels& kernels, const ModeInfo& mode,
                                const Analysis& analysis, KweReference& reference, SendRule rule) {
    const KweRates::Sender& rates = mode.kwe->sender;
    if (rule != SendRule::must_send) {
        const auto [change, strongest] = kwe_change(kernels, mode, analysis, reference);
        if (strongest < rates.weak_peak) return kwe_silence_bookkeeping(mode, reference, rule);
        if (change < rates.little_change) {
            reference.previous_silent = false;
            return FrameOutcome::left_out;
        }
    }
    // Taken before coding, which zeroes the magnitudes of the peaks it codes. The frame is
    // coded, so the silence (after which the silence bookkeeping relies on a clear reference)
    // ends here.
    std::copy_n(analysis.magnitude.get(), mode.spectrum_bins(), reference.values.get());
    std::copy_n(analysis.chosen.get(), mode.spectrum_bins(), reference.flags.get());
    reference.previous_silent = false;
    return FrameOutcome::coded;
}
