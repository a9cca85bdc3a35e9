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
// floats order like their bit patterns, so a value of a higher class is the larger). The sign
// bit is dropped, so a negative value counts as its size. The candidate_magnitudes kernel counts
// the same classes.
constexpr int32_t kClassCount = 512;
constexpr int kClassShift = 22;
// Classes above the one of 2^16 are left out of the search for the boundary; no frame of 16-bit
// samples has a normalised magnitude there. A bin of such a class (or NaN) leaves the choice to
// the heap.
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

// The least double that rounds to a float of class c >= 1 or above: the midpoint between the
// class's least float and the float before it (exact in a double), since a tie rounds to the even
// one, the class's least float (its last mantissa bit is 0). A positive value lies in class c or
// above exactly when it is at least this edge.
double class_edge(int32_t c) {
    const uint32_t least = static_cast<uint32_t>(c) << kClassShift;
    return (double{std::bit_cast<float>(least)} + double{std::bit_cast<float>(least - 1)}) / 2.0;
}

using ChosenPeaks = StrongestItems<kMaxCodedItems>;

// The most bins of the boundary class that are ranked by themselves.
constexpr int32_t kListed = 64;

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

// The heap's choice above floor, which must leave `count` eligible bins above it or be 0 (a
// scan that finds fewer starts again from 0).
void choose_by_heap(Analysis& analysis, int32_t start, int32_t end, int32_t count, double floor) {
    ChosenPeaks chosen = strongest_above(analysis, start, end, count, floor);
    if (!chosen.full() && floor > 0.0) chosen = strongest_above(analysis, start, end, count, 0.0);
    uint8_t* used = analysis.chosen.get();
    chosen.for_each_index([used](int32_t k) { used[k] = 1; });
}

// The class that decides the choice of the first `count` eligible bins of a range in the order
// (larger magnitude, then lower bin), from the classes of its eligible bins (per_class); every
// eligible value is above 0 and not NaN. From the top class down, the boundary class is the one
// that brings the count of bins to `count`: every bin of a higher class is chosen outright, and
// of the boundary class's bins only the strongest `wanted`. Class 0 holds 0, so the boundary
// must lie above it; bins of the classes above kTopClass, or too few above 0, leave the choice to
// the heap, above `floor`.
struct Boundary {
    bool by_heap = false;
    double floor = 0.0;
    int32_t in_class = 0; // the boundary class's bins
    int32_t wanted = 0;   // of them
    double lower = 0.0;   // a bin lies in the class from lower up to upper, above it from upper
    double upper = 0.0;
};

Boundary find_boundary(const MagnitudeClasses::Counts& per_class, int32_t count) {
    uint32_t beyond = 0;
    for (auto c = static_cast<std::size_t>(kTopClass) + 1; c < per_class.size(); ++c)
        beyond |= per_class[c];
    int32_t above = 0;
    int32_t c = kTopClass + 1;
    while (c > 1 && above < count)
        above += per_class[static_cast<std::size_t>(--c)];
    if (beyond != 0 || above < count)
        return {.by_heap = true, .floor = above >= count ? below_class(c) : 0.0};
    const int32_t in_class = per_class[static_cast<std::size_t>(c)];
    return {.floor = below_class(c),
            .in_class = in_class,
            .wanted = count - (above - in_class),
            .lower = class_edge(c),
            .upper = class_edge(c + 1)};
}

} // namespace

void measure_candidates(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis,
                        MagnitudeClasses& classes) {
    const int32_t half = mode.half_fft_size();
    const double scale = mode.fft_size();
    double* magnitude = analysis.magnitude.get();
    const fftw_complex* spectrum = analysis.spectrum.get();
    for (int32_t k : {0, half}) {
        magnitude[k] = 0.0;
        analysis.candidate[k] = 0;
        analysis.chosen[k] = 0;
    }
    std::fill_n(analysis.candidate.get() + 1, half - 1, uint8_t{1});
    std::fill_n(analysis.chosen.get() + 1, half - 1, uint8_t{0});
    classes.per_class.fill(0);
    uint16_t* per_class = classes.per_class.data();
    analysis.frame_energy = 0.0;
    analysis.low_band_energy = 0.0;
    analysis.high_band_energy = 0.0;
    if (mode.energy_words == EnergyWords::none) {
        kernels.candidate_magnitudes(spectrum, magnitude, per_class, 1, half, scale, nullptr);
    } else {
        // The whole spectrum's sum and each band's, every one in rising bin order.
        const bool bands = mode.energy_words == EnergyWords::whole_and_two_bands;
        const int32_t low_end = bands ? std::min(kLowBandEnd, half) : half;
        const int32_t high_end = bands ? std::min(kHighBandEnd, half) : half;
        std::array<double, 2> sums{0.0, 0.0};
        kernels.candidate_magnitudes(spectrum, magnitude, per_class, 1, low_end, scale,
                                     sums.data());
        const double low = sums[1];
        sums[1] = 0.0;
        kernels.candidate_magnitudes(spectrum, magnitude, per_class, low_end, high_end, scale,
                                     sums.data());
        const double high = sums[1];
        kernels.candidate_magnitudes(spectrum, magnitude, per_class, high_end, half, scale,
                                     sums.data());
        analysis.frame_energy = std::sqrt(sums[0]);
        if (bands) {
            analysis.low_band_energy = std::sqrt(low);
            analysis.high_band_energy = std::sqrt(high);
        }
    }
    // Only the search range's bins are counted.
    const int32_t start = std::clamp(mode.search_start, 1, half);
    const int32_t end = std::clamp(mode.search_end, start, half);
    for (int32_t k = 1; k < start; ++k)
        --per_class[magnitude_class(magnitude[k])];
    for (int32_t k = end; k < half; ++k)
        --per_class[magnitude_class(magnitude[k])];
}

void select_candidate_peaks(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis,
                            const MagnitudeClasses& classes) {
    const int32_t count = std::min(mode.peak_count, kMaxCodedItems);
    const int32_t half = mode.half_fft_size();
    const int32_t start = std::clamp(mode.search_start, 1, half);
    const int32_t end = std::clamp(mode.search_end, start, half);
    if (count <= 0 || start >= end) return;
    // Every bin of the range is eligible (but those at 0, which lie below any boundary), and
    // every flag of it is 0: one kernel sets the flags above the boundary class and lists the
    // boundary class's bins, which a class of more than kListed leaves to the heap.
    const Boundary boundary = find_boundary(classes.per_class, count);
    if (boundary.by_heap || boundary.in_class > kListed) {
        choose_by_heap(analysis, start, end, count, boundary.floor);
        return;
    }
    std::array<int32_t, kListed> listed;
    const double* magnitude = analysis.magnitude.get();
    uint8_t* used = analysis.chosen.get();
    kernels.flag_and_list(magnitude, used, listed.data(), kListed, start, end, boundary.lower,
                          boundary.upper);
    ChosenPeaks ranked(boundary.wanted);
    for (int32_t i = 0; i < boundary.in_class; ++i) {
        const int32_t k = listed[static_cast<std::size_t>(i)];
        ranked.offer(magnitude[k], k);
    }
    ranked.for_each_index([used](int32_t k) { used[k] = 1; });
}

// Picks the same bins as `count` searches for the strongest candidate not yet chosen (the lowest
// bin winning a tie): the chosen set is the first `count` eligible bins in the order (larger
// magnitude, then lower bin). Where every bin is a candidate, the classes of the eligible bins
// decide all but a few (find_boundary); with local maxima only, most bins are 0 and the few
// others go through the heap.
void select_peaks(const ModeInfo& mode, Analysis& analysis, int32_t start, int32_t end,
                  int32_t count) {
    count = std::min(count, kMaxCodedItems);
    if (count <= 0 || start >= end) return;
    if (mode.local_maxima_only) {
        choose_by_heap(analysis, start, end, count, 0.0);
        return;
    }
    MagnitudeClasses::Counts per_class{}; // a frame has far fewer than 65536 bins
    const double* magnitude = analysis.magnitude.get();
    const uint8_t* mark = analysis.candidate.get();
    uint8_t* chosen = analysis.chosen.get();
    for (int32_t k = start; k < end; ++k) {
        const double m = magnitude[k];
        per_class[magnitude_class(m)] += mark[k] == 1 && chosen[k] == 0 && m > 0.0 ? 1 : 0;
    }
    const Boundary boundary = find_boundary(per_class, count);
    if (boundary.by_heap) {
        choose_by_heap(analysis, start, end, count, boundary.floor);
        return;
    }
    ChosenPeaks ranked(boundary.wanted);
    for (int32_t k = start; k < end; ++k) {
        const double m = magnitude[k];
        if (mark[k] != 1 || chosen[k] != 0 || !(m > 0.0)) continue;
        chosen[k] = m >= boundary.upper ? 1 : 0;
        if (m >= boundary.lower && m < boundary.upper) ranked.offer(m, k);
    }
    ranked.for_each_index([chosen](int32_t k) { chosen[k] = 1; });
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
