// Spectral analysis: per-bin magnitudes, the energies of the energy words, which bins may become
// peaks, the strongest of them within the mode's search range, and for KWE whether the frame
// changed enough since the last coded one to be worth sending.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KW_ANALYSIS_AVX 1
#endif

#include "encoder/analysis.h"
#include "encoder/strongest.h"
#include "encoder/encoder_state.h"
#include "engine/frame_layout.h"

namespace {

double bin_energy(EncoderState& engine, int32_t k) {
    const fftw_complex& x = engine.analysis.spectrum[k];
    return x[0] * x[0] + x[1] * x[1];
}

} // namespace

namespace {

// Inlined into a plain and an AVX copy, which compute every bin with the same operations (sqrt
// is exactly rounded in any vector width) and differ only in how many bins a vector holds.
[[gnu::always_inline]] inline void magnitudes_of(const fftw_complex* spectrum, double* magnitude,
                                                 int32_t first, int32_t last) {
    for (int32_t k = first; k < last; ++k)
        magnitude[k] = std::sqrt(spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]);
}

void magnitudes_plain(const fftw_complex* spectrum, double* magnitude, int32_t first,
                      int32_t last) {
    magnitudes_of(spectrum, magnitude, first, last);
}

#if defined(KW_ANALYSIS_AVX)
__attribute__((target("avx"))) void magnitudes_avx(const fftw_complex* spectrum, double* magnitude,
                                                   int32_t first, int32_t last) {
    magnitudes_of(spectrum, magnitude, first, last);
}
#endif

void magnitudes(EncoderState& engine, int32_t first, int32_t last) {
    const fftw_complex* spectrum = engine.analysis.spectrum.get();
    double* magnitude = engine.analysis.magnitude.get();
#if defined(KW_ANALYSIS_AVX)
    if (engine.kernels.avx) {
        magnitudes_avx(spectrum, magnitude, first, last);
        return;
    }
#endif
    magnitudes_plain(spectrum, magnitude, first, last);
}

// Stores the magnitudes of bins [first, last) and adds their energies, in bin order, both to
// `total` and to a sum of their own, which it returns.
double magnitudes_and_energy(EncoderState& engine, int32_t first, int32_t last, double& total) {
    double* magnitude = engine.analysis.magnitude.get();
    double band = 0.0;
    for (int32_t k = first; k < last; ++k) {
        const double e = bin_energy(engine, k);
        magnitude[k] = std::sqrt(e);
        total += e;
        band += e;
    }
    return band;
}

// The energies of the frame's energy words alongside the magnitudes: the whole spectrum, and
// with two bands theirs as well.
// Each sum takes its bins in rising order, one addition per bin.
void magnitudes_and_energies(EncoderState& engine) {
    const int32_t half = engine.mode->half_fft_size();
    double total = 0.0;
    if (engine.mode->energy_words != EnergyWords::whole_and_two_bands) {
        magnitudes_and_energy(engine, 1, half, total);
        engine.analysis.frame_energy = std::sqrt(total);
        return;
    }
    const int32_t low_end = std::min(kLowBandEnd, half);
    const int32_t high_end = std::min(kHighBandEnd, half);
    const double low = magnitudes_and_energy(engine, 1, low_end, total);
    const double high = magnitudes_and_energy(engine, low_end, high_end, total);
    magnitudes_and_energy(engine, high_end, half, total);
    engine.analysis.frame_energy = std::sqrt(total);
    engine.analysis.low_band_energy = std::sqrt(low);
    engine.analysis.high_band_energy = std::sqrt(high);
}

#if defined(KW_ANALYSIS_AVX)
// The four bits of a comparison mask spread to four bytes of 0 or 1, lowest bin first.
constexpr std::array<uint32_t, 16> kMarkBytes = [] {
    std::array<uint32_t, 16> bytes{};
    for (uint32_t bits = 0; bits < 16; ++bits)
        for (uint32_t lane = 0; lane < 4; ++lane)
            if ((bits >> lane & 1u) != 0) bytes[bits] |= 1u << (8 * lane);
    return bytes;
}();

// The local-maximum marks of bins k..k+3 (from the raw magnitudes k-1..k+4, of which none has
// been stored over yet), and their new magnitudes, which the caller stores: the normalised value
// where the bin is a peak, +0.0 elsewhere. Each lane compares and divides as the scalar loop
// does; dividing a lane that is not a peak only makes a value that is dropped.
__attribute__((target("avx"))) __m256d mark_block_avx(const double* magnitude, uint8_t* mark,
                                                      uint8_t* used, int32_t k, __m256d scale) {
    const __m256d value = _mm256_loadu_pd(magnitude + k);
    const __m256d left = _mm256_loadu_pd(magnitude + k - 1);
    const __m256d right = _mm256_loadu_pd(magnitude + k + 1);
    const __m256d peak = _mm256_and_pd(_mm256_cmp_pd(left, value, _CMP_LT_OQ),
                                       _mm256_cmp_pd(right, value, _CMP_LT_OQ));
    const uint32_t marks = kMarkBytes[static_cast<uint32_t>(_mm256_movemask_pd(peak))];
    const uint32_t unused = 0;
    std::memcpy(mark + k, &marks, sizeof marks);
    std::memcpy(used + k, &unused, sizeof unused);
    return _mm256_and_pd(peak, _mm256_div_pd(value, scale));
}

// Marks bins from 1 on in blocks of four while the right neighbour of the block is at most bin
// `half`, as the scalar loop reads it. A block's magnitudes are stored only after the next block
// has been read, since its last raw value is that block's left neighbour. Returns the first bin
// left for the scalar loop, with the raw magnitude of the bin before it in `left`.
__attribute__((target("avx"))) int32_t mark_local_maxima_avx(double* magnitude, uint8_t* mark,
                                                             uint8_t* used, int32_t half,
                                                             double scale, double& left) {
    constexpr int32_t kBlock = 4;
    int32_t k = 1;
    if (k + kBlock > half) return k;
    const __m256d divisor = _mm256_set1_pd(scale);
    __m256d held = mark_block_avx(magnitude, mark, used, k, divisor);
    int32_t held_at = k;
    for (k += kBlock; k + kBlock <= half; k += kBlock) {
        const __m256d next = mark_block_avx(magnitude, mark, used, k, divisor);
        _mm256_storeu_pd(magnitude + held_at, held);
        held = next;
        held_at = k;
    }
    left = magnitude[k - 1];
    _mm256_storeu_pd(magnitude + held_at, held);
    return k;
}
#endif

// What the KWE decision gathers from the bins: the change since the reference, summed in bin
// order, and the strongest chosen peak.
struct KweChange {
    double change = 0.0;
    double strongest = 0.0;
};

// A bin that is neither chosen now nor was in the reference adds nothing.
void add_bin_change(KweChange& total, double m, double v, bool used, bool was_used) {
    if (used) total.strongest = std::max(total.strongest, m);
    if (used && was_used)
        total.change += std::abs(m - v);
    else if (used)
        total.change += m;
    else if (was_used)
        total.change += v;
}

// Only the bins flagged in either the chosen set or the reference (a few dozen of some hundred)
// can add anything, so blocks of 16 flag pairs are tested at once and only the flagged bins are
// visited, still in rising order: the same additions in the same order as a visit of every bin.
KweChange kwe_change(EncoderState& engine) {
    const double* magnitude = engine.analysis.magnitude.get();
    const double* reference = engine.kwe.values.get();
    const uint8_t* used = engine.analysis.chosen.get();
    const uint8_t* was_used = engine.kwe.flags.get();
    const int32_t end = engine.mode->search_end;
    KweChange total;
    auto visit = [&](int32_t k) {
        add_bin_change(total, magnitude[k], reference[k], used[k] == 1, was_used[k] == 1);
    };
    int32_t k = engine.mode->search_start;
#if defined(__SSE2__)
    constexpr int32_t kBlock = 16;
    const __m128i zero = _mm_setzero_si128();
    for (; engine.kernels.sse2 && k + kBlock <= end; k += kBlock) {
        const __m128i flags =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(used + k)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(was_used + k)));
        auto flagged =
            static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(flags, zero)) & 0xFFFF);
        for (; flagged != 0; flagged &= flagged - 1)
            visit(k + std::countr_zero(flagged));
    }
#endif
    for (; k < end; ++k)
        visit(k);
    return total;
}

} // namespace

void compute_magnitudes(EncoderState& engine) {
    const int32_t half = engine.mode->half_fft_size();
    double* magnitude = engine.analysis.magnitude.get();
    for (int32_t k : {0, half}) {
        magnitude[k] = 0.0;
        engine.analysis.candidate[k] = 0;
        engine.analysis.chosen[k] = 0;
    }
    engine.analysis.frame_energy = 0.0;
    engine.analysis.low_band_energy = 0.0;
    engine.analysis.high_band_energy = 0.0;
    // Each bin's energy is computed once, for its magnitude and the energy sums alike.
    if (engine.mode->energy_words != EnergyWords::none)
        magnitudes_and_energies(engine);
    else
        magnitudes(engine, 1, half);
}

void mark_candidates(EncoderState& engine) {
    const int32_t half = engine.mode->half_fft_size();
    const double scale = engine.mode->fft_size();
    double* magnitude = engine.analysis.magnitude.get();
    uint8_t* mark = engine.analysis.candidate.get();
    uint8_t* used = engine.analysis.chosen.get();
    if (!engine.mode->local_maxima_only) {
        for (int32_t k = 1; k < half; ++k) {
            used[k] = 0;
            mark[k] = 1;
            magnitude[k] /= scale;
        }
        return;
    }
    // Marks are decided on the raw magnitudes: the left neighbour's raw value is carried along,
    // since its slot already holds the normalised (or cleared) one.
    double left = magnitude[0];
    int32_t k = 1;
#if defined(KW_ANALYSIS_AVX)
    if (engine.kernels.avx) k = mark_local_maxima_avx(magnitude, mark, used, half, scale, left);
#endif
    for (; k < half; ++k) {
        const double m = magnitude[k];
        const bool is_peak = left < m && magnitude[k + 1] < m;
        used[k] = 0;
        mark[k] = is_peak ? 1 : 0;
        magnitude[k] = is_peak ? m / scale : 0.0;
        left = m;
    }
}

int32_t find_strongest_candidate(EncoderState& engine, int32_t start, int32_t end) {
    int32_t best = -1;
    double best_magnitude = 0.0;
    for (int32_t k = start; k < end; ++k) {
        if (engine.analysis.candidate[k] != 1 || engine.analysis.chosen[k] != 0) continue;
        if (engine.analysis.magnitude[k] > best_magnitude) {
            best_magnitude = engine.analysis.magnitude[k];
            best = k;
        }
    }
    return best;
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
ChosenPeaks strongest_above(EncoderState& engine, int32_t start, int32_t end, int32_t count,
                            double floor) {
    ChosenPeaks chosen(count, floor);
    const double* magnitude = engine.analysis.magnitude.get();
    const uint8_t* mark = engine.analysis.candidate.get();
    const uint8_t* used = engine.analysis.chosen.get();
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

// Picks the same bins as `count` calls of find_strongest_candidate: the chosen set is the first
// `count` eligible bins in the order (larger magnitude, then lower bin). Any floor gives that set
// when `count` eligible bins lie above it, since each bin under it then has `count` bins ranking
// before it; otherwise the scan is done again from 0. Where every bin is a candidate, a floor
// from a first pass keeps all but a few bins out of the heap. (With local maxima only, most bins
// are 0 and never reach the heap anyway.)
void select_peaks(EncoderState& engine, int32_t start, int32_t end, int32_t count) {
    count = std::min(count, kMaxCodedItems);
    if (count <= 0 || start >= end) return;
    const double floor = engine.mode->local_maxima_only
                             ? 0.0
                             : selection_floor(engine.analysis.magnitude.get(), start, end, count);
    ChosenPeaks chosen = strongest_above(engine, start, end, count, floor);
    if (!chosen.full() && floor > 0.0) chosen = strongest_above(engine, start, end, count, 0.0);
    uint8_t* used = engine.analysis.chosen.get();
    chosen.for_each_index([used](int32_t k) { used[k] = 1; });
}

FrameOutcome kwe_change_outcome(EncoderState& engine, SendRule rule) {
    const KweRates::Sender& rates = engine.mode->kwe->sender;
    if (rule != SendRule::must_send) {
        const auto [change, strongest] = kwe_change(engine);
        if (strongest < rates.weak_peak) return kwe_silence_bookkeeping(engine, rule);
        if (change < rates.little_change) {
            engine.kwe.previous_silent = false;
            return FrameOutcome::left_out;
        }
    }
    // Taken before coding, which zeroes the magnitudes of the peaks it codes. The frame is
    // coded, so the silence (after which the silence bookkeeping relies on a clear reference)
    // ends here.
    std::copy_n(engine.analysis.magnitude.get(), engine.mode->spectrum_bins(),
                engine.kwe.values.get());
    std::copy_n(engine.analysis.chosen.get(), engine.mode->spectrum_bins(), engine.kwe.flags.get());
    engine.kwe.previous_silent = false;
    return FrameOutcome::coded;
}
