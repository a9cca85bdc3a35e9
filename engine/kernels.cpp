// The kernel table: the plain form of every per-frame loop that has a vector form, the x86 vector
// forms (SSE2 and AVX, without fused multiply-add), the one processor probe and the choice made
// with each encoder and decoder. A vector form and its plain one compute every value with the same
// operations in the same order; most share one always-inline body, compiled twice.
#include "engine/kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define KW_X86_KERNELS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// --- Bodies shared by the plain and the AVX forms ---------------------------------------------

// The framing when the frame is at least as long as the overlap (every mode): the memory is
// read by the first ramp before the last one refills it, and it all takes one pass. Between the
// ramps the window is exactly 1, which leaves those samples as they are.
[[gnu::always_inline]] inline void frame_and_window_body(const int16_t* samples,
                                                         const double* window, double* memory,
                                                         double* input, int32_t overlap,
                                                         int32_t n) {
    const int32_t tail = n - overlap;
    for (int32_t i = 0; i < overlap; ++i)
        input[i] = memory[i] * window[i];
    for (int32_t i = overlap; i < tail; ++i)
        input[i] = samples[i - overlap];
    for (int32_t i = tail; i < n; ++i) {
        const double raw = samples[i - overlap];
        memory[i - tail] = raw;
        input[i] = raw * window[i];
    }
}

// sqrt is exactly rounded in any vector width.
[[gnu::always_inline]] inline void magnitudes_body(const fftw_complex* spectrum, double* magnitude,
                                                   int32_t first, int32_t last) {
    for (int32_t k = first; k < last; ++k)
        magnitude[k] = std::sqrt(spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]);
}

// The magnitude class of a value: the exponent and first mantissa bit of it rounded to float.
[[gnu::always_inline]] inline uint32_t class_of(double m) {
    return (std::bit_cast<uint32_t>(static_cast<float>(m)) >> 22) % 512;
}

// The energy sums live in locals across the loop (not in memory, where each addition would wait
// for the store of the one before).
template <bool kEnergy>
[[gnu::always_inline]] inline void
candidate_magnitudes_body(const fftw_complex* spectrum, double* magnitude, uint16_t* per_class,
                          int32_t first, int32_t last, double scale, double* energy) {
    double sum0 = 0.0, sum1 = 0.0;
    if constexpr (kEnergy) sum0 = energy[0], sum1 = energy[1];
    for (int32_t k = first; k < last; ++k) {
        const double e = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        const double m = std::sqrt(e) / scale;
        magnitude[k] = m;
        ++per_class[class_of(m)];
        if constexpr (kEnergy) sum0 += e, sum1 += e;
    }
    if constexpr (kEnergy) energy[0] = sum0, energy[1] = sum1;
}

// Each leading sample is windowed and gets the tail added in one go, with the same two roundings
// as in two passes; the windowed end of the transform is needed only as the next frame's tail.
[[gnu::always_inline]] inline void overlap_add_body(const double* raw, const double* window,
                                                    double* signal, double* tail, int32_t overlap,
                                                    int32_t length) {
    for (int32_t n = 0; n < overlap; ++n) {
        const double windowed = raw[n] * window[n];
        signal[n] = windowed + tail[n];
    }
    for (int32_t n = 0; n < overlap; ++n)
        tail[n] = raw[length + n] * window[length + n];
}

// --- Plain forms ------------------------------------------------------------------------------

bool all_quiet_plain(const int16_t* samples, std::size_t count, int threshold) {
    return std::none_of(samples, samples + count,
                        [threshold](int16_t s) { return std::abs(int{s}) >= threshold; });
}

void frame_and_window_plain(const int16_t* samples, const double* window, double* memory,
                            double* input, int32_t overlap, int32_t n) {
    frame_and_window_body(samples, window, memory, input, overlap, n);
}

void magnitudes_plain(const fftw_complex* spectrum, double* magnitude, int32_t first,
                      int32_t last) {
    magnitudes_body(spectrum, magnitude, first, last);
}

void candidate_magnitudes_plain(const fftw_complex* spectrum, double* magnitude,
                                uint16_t* per_class, int32_t first, int32_t last, double scale,
                                double* energy) {
    if (energy != nullptr)
        candidate_magnitudes_body<true>(spectrum, magnitude, per_class, first, last, scale, energy);
    else
        candidate_magnitudes_body<false>(spectrum, magnitude, per_class, first, last, scale,
                                         energy);
}

int32_t flag_and_list_plain(const double* values, uint8_t* flags, int32_t* listed, int32_t room,
                            int32_t first, int32_t last, double lower, double upper) {
    int32_t found = 0;
    for (int32_t k = first; k < last; ++k) {
        const double v = values[k];
        flags[k] = v >= upper ? 1 : 0;
        if (v >= lower && v < upper) {
            if (found < room) listed[found] = k;
            ++found;
        }
    }
    return found;
}

// Marks are decided on the raw magnitudes from bin `from` on: the left neighbour's raw value is
// carried along in `left`, since its slot already holds the normalised (or cleared) one.
void mark_from(double* magnitude, uint8_t* mark, uint8_t* used, int32_t from, int32_t half,
               double scale, double left) {
    for (int32_t k = from; k < half; ++k) {
        const double m = magnitude[k];
        const bool is_peak = left < m && magnitude[k + 1] < m;
        used[k] = 0;
        mark[k] = is_peak ? 1 : 0;
        magnitude[k] = is_peak ? m / scale : 0.0;
        left = m;
    }
}

void mark_local_maxima_plain(double* magnitude, uint8_t* mark, uint8_t* used, int32_t half,
                             double scale) {
    mark_from(magnitude, mark, used, 1, half, scale, magnitude[0]);
}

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

KweChange kwe_change_plain(const double* magnitude, const double* reference, const uint8_t* used,
                           const uint8_t* was_used, int32_t start, int32_t end) {
    KweChange total;
    for (int32_t k = start; k < end; ++k)
        add_bin_change(total, magnitude[k], reference[k], used[k] == 1, was_used[k] == 1);
    return total;
}

void multiply_bins_plain(fftw_complex* spectrum, const fftw_complex* response, int32_t first,
                         int32_t end) {
    for (int32_t k = first; k < end; ++k) {
        const double hr = response[k][0], hi = response[k][1];
        const double wr = spectrum[k][0], wi = spectrum[k][1];
        spectrum[k][0] = hr * wr - hi * wi;
        spectrum[k][1] = hr * wi + hi * wr;
    }
}

void overlap_add_plain(const double* raw, const double* window, double* signal, double* tail,
                       int32_t overlap, int32_t length) {
    overlap_add_body(raw, window, signal, tail, overlap, length);
}

void to_pcm_plain(const double* signal, int16_t* out, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n)
        out[n] = pcm_sample(signal[n]);
}

// One group's energy over the bins [lo, hi); a bin that does not count adds +0.
double group_energy(const double* magnitude, const uint8_t* mark, int32_t lo, int32_t hi) {
    double sum = 0.0;
    for (int32_t b = lo; b < hi; ++b) {
        const double v = group_bin_value(magnitude, mark, b);
        sum += v * v;
    }
    return sum;
}

void group_energies_plain(const double* magnitude, const uint8_t* mark, double* energy,
                          int32_t width, int32_t groups, int32_t start, int32_t end) {
    for (int32_t g = 0; g < groups; ++g)
        energy[g] = group_energy(magnitude, mark, std::max(g * width, start),
                                 std::min(g * width + width, end));
}

// Every bin is written to the next free place, which only a flagged one keeps.
std::size_t list_flagged_plain(const uint8_t* flags, int32_t first, int32_t end, uint16_t* out) {
    std::size_t count = 0;
    for (int32_t k = first; k < end; ++k) {
        out[count] = static_cast<uint16_t>(k);
        count += flags[k] != 0 ? 1u : 0u;
    }
    return count;
}

// How many of values[0, n) rank before values[g]: larger, or equal at a lower index.
int32_t rank_of(const double* values, int32_t n, int32_t g) {
    const double v = values[g];
    int32_t before = 0;
    for (int32_t h = 0; h < g; ++h)
        before += values[h] >= v ? 1 : 0;
    for (int32_t h = g + 1; h < n; ++h)
        before += values[h] > v ? 1 : 0;
    return before;
}

void strongest_of_plain(const double* values, uint8_t* selected, int32_t n, int32_t count) {
    for (int32_t g = 0; g < n; ++g)
        selected[g] = values[g] > 0.0 && rank_of(values, n, g) < count ? 1 : 0;
}

constexpr Kernels kPlain = {
    .all_quiet = all_quiet_plain,
    .frame_and_window = frame_and_window_plain,
    .magnitudes = magnitudes_plain,
    .candidate_magnitudes = candidate_magnitudes_plain,
    .flag_and_list = flag_and_list_plain,
    .mark_local_maxima = mark_local_maxima_plain,
    .kwe_change = kwe_change_plain,
    .multiply_bins = multiply_bins_plain,
    .overlap_add_ramps = overlap_add_plain,
    .to_pcm = to_pcm_plain,
    .group_energies = group_energies_plain,
    .list_flagged = list_flagged_plain,
    .strongest_of = strongest_of_plain,
};

#if defined(KW_X86_KERNELS)

// --- SSE2 forms (every x86-64 processor has SSE2) ---------------------------------------------

// For each pattern of eight flags (bit i for flag i): the places of its set flags, ascending,
// then zeros; and how many are set.
struct FlagPatterns {
    std::array<std::array<uint8_t, 8>, 256> places{};
    std::array<uint8_t, 256> counts{};
};

constexpr FlagPatterns kFlagPatterns = [] {
    FlagPatterns patterns;
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned count = 0;
        for (unsigned i = 0; i < 8; ++i)
            if ((mask >> i & 1u) != 0) patterns.places[mask][count++] = static_cast<uint8_t>(i);
        patterns.counts[mask] = static_cast<uint8_t>(count);
    }
    return patterns;
}();

// Eight flags at a time: their pattern picks the places of the set ones, which, added to the
// block's first bin, go out as eight 16-bit values; the count moves past the set ones only.
std::size_t list_flagged_sse2(const uint8_t* flags, int32_t first, int32_t end, uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t count = 0;
    int32_t k = first;
    for (; k + 8 <= end; k += 8) {
        const __m128i block = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(flags + k));
        const auto mask =
            static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))) & 0xFFu;
        const __m128i places = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFlagPatterns.places[mask].data())),
            zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count),
                         _mm_add_epi16(places, _mm_set1_epi16(static_cast<int16_t>(k))));
        count += kFlagPatterns.counts[mask];
    }
    return count + list_flagged_plain(flags, k, end, out + count);
}

// Sound is usually told by the first samples, so the scan stops after the first block that is
// not quiet; within a block every sample is tested at once: abs(s) >= T for an int16 s exactly
// when s > T-1 or s < 1-T.
bool all_quiet_sse2(const int16_t* samples, std::size_t count, int threshold) {
    constexpr std::size_t kBlock = 16;
    const __m128i quiet_top = _mm_set1_epi16(static_cast<int16_t>(threshold - 1));
    const __m128i quiet_bottom = _mm_set1_epi16(static_cast<int16_t>(1 - threshold));
    std::size_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 8));
        const __m128i loud_a =
            _mm_or_si128(_mm_cmpgt_epi16(a, quiet_top), _mm_cmplt_epi16(a, quiet_bottom));
        const __m128i loud_b =
            _mm_or_si128(_mm_cmpgt_epi16(b, quiet_top), _mm_cmplt_epi16(b, quiet_bottom));
        if (_mm_movemask_epi8(_mm_or_si128(loud_a, loud_b)) != 0) return false;
    }
    return all_quiet_plain(samples + i, count - i, threshold);
}

// Only the bins flagged in either the chosen set or the reference (a few dozen of some hundred)
// can add anything, so blocks of 16 flag pairs are tested at once and only the flagged bins are
// visited, still in rising order: the same additions in the same order as a visit of every bin.
KweChange kwe_change_sse2(const double* magnitude, const double* reference, const uint8_t* used,
                          const uint8_t* was_used, int32_t start, int32_t end) {
    constexpr int32_t kBlock = 16;
    KweChange total;
    const __m128i zero = _mm_setzero_si128();
    int32_t k = start;
    for (; k + kBlock <= end; k += kBlock) {
        const __m128i flags =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(used + k)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(was_used + k)));
        auto flagged =
            static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(flags, zero)) & 0xFFFF);
        for (; flagged != 0; flagged &= flagged - 1) {
            const int32_t bin = k + std::countr_zero(flagged);
            add_bin_change(total, magnitude[bin], reference[bin], used[bin] == 1,
                           was_used[bin] == 1);
        }
    }
    for (; k < end; ++k)
        add_bin_change(total, magnitude[k], reference[k], used[k] == 1, was_used[k] == 1);
    return total;
}

// Eight samples at once with the same result as pcm_sample on each: min and max return their
// second operand, the sample, when it is NaN; NaN is then masked to +0.0, so every value the
// truncating conversion sees lies in the 16-bit range and the saturating pack changes none.
void to_pcm_sse2(const double* signal, int16_t* out, std::size_t count) {
    constexpr std::size_t kBlock = 8;
    const __m128d top = _mm_set1_pd(32767.0);
    const __m128d bottom = _mm_set1_pd(-32768.0);
    std::size_t n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        __m128i whole[4];
        for (int i = 0; i < 4; ++i) {
            __m128d v = _mm_loadu_pd(signal + n + 2 * i);
            v = _mm_max_pd(bottom, _mm_min_pd(top, v));
            v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
            whole[i] = _mm_cvttpd_epi32(v);
        }
        const __m128i low = _mm_unpacklo_epi64(whole[0], whole[1]);
        const __m128i high = _mm_unpacklo_epi64(whole[2], whole[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(low, high));
    }
    to_pcm_plain(signal + n, out + n, count - n);
}

// --- AVX forms (four doubles at once; plain AVX has no fused multiply-add) --------------------

__attribute__((target("avx"))) void frame_and_window_avx(const int16_t* samples,
                                                         const double* window, double* memory,
                                                         double* input, int32_t overlap,
                                                         int32_t n) {
    frame_and_window_body(samples, window, memory, input, overlap, n);
}

__attribute__((target("avx"))) void magnitudes_avx(const fftw_complex* spectrum, double* magnitude,
                                                   int32_t first, int32_t last) {
    magnitudes_body(spectrum, magnitude, first, last);
}

// Four bins at once: the pairs (re, im) of bins k, k+2 and k+1, k+3 are squared and added
// across, re * re + im * im as in the plain loop; the square root and the division are exactly
// rounded in any width, and so is the rounding to float that gives the classes. The energies
// then go to the two sums one bin after another, in bin order.
template <bool kEnergy>
__attribute__((target("avx"))) void
candidate_magnitudes_avx_body(const fftw_complex* spectrum, double* magnitude, uint16_t* per_class,
                              int32_t first, int32_t last, double scale, double* energy) {
    const __m256d divisor = _mm256_set1_pd(scale);
    double sum0 = 0.0, sum1 = 0.0;
    if constexpr (kEnergy) sum0 = energy[0], sum1 = energy[1];
    int32_t k = first;
    for (; k + 4 <= last; k += 4) {
        const __m256d a = _mm256_loadu_pd(spectrum[k]);          // bins k, k+1
        const __m256d b = _mm256_loadu_pd(spectrum[k + 2]);      // bins k+2, k+3
        const __m256d even = _mm256_permute2f128_pd(a, b, 0x20); // bins k, k+2
        const __m256d odd = _mm256_permute2f128_pd(a, b, 0x31);  // bins k+1, k+3
        const __m256d e = _mm256_hadd_pd(_mm256_mul_pd(even, even), _mm256_mul_pd(odd, odd));
        const __m256d m = _mm256_div_pd(_mm256_sqrt_pd(e), divisor);
        _mm256_storeu_pd(magnitude + k, m);
        alignas(16) uint32_t classes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(classes),
                        _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(_mm256_cvtpd_ps(m)), 22),
                                      _mm_set1_epi32(511)));
        for (const uint32_t c : classes)
            ++per_class[c];
        if constexpr (kEnergy) {
            alignas(32) double energies[4];
            _mm256_store_pd(energies, e);
            for (const double one : energies)
                sum0 += one, sum1 += one;
        }
    }
    if constexpr (kEnergy) energy[0] = sum0, energy[1] = sum1;
    candidate_magnitudes_body<kEnergy>(spectrum, magnitude, per_class, k, last, scale, energy);
}

__attribute__((target("avx"))) void candidate_magnitudes_avx(const fftw_complex* spectrum,
                                                             double* magnitude, uint16_t* per_class,
                                                             int32_t first, int32_t last,
                                                             double scale, double* energy) {
    if (energy != nullptr)
        candidate_magnitudes_avx_body<true>(spectrum, magnitude, per_class, first, last, scale,
                                            energy);
    else
        candidate_magnitudes_avx_body<false>(spectrum, magnitude, per_class, first, last, scale,
                                             energy);
}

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
// where the bin is a peak, +0.0 elsewhere. Each lane compares and divides as the plain loop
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
// `half`, as the plain loop reads it, then the rest one by one. A block's magnitudes are stored
// only after the next block has been read, since its last raw value is that block's left
// neighbour.
__attribute__((target("avx"))) void
mark_local_maxima_avx(double* magnitude, uint8_t* mark, uint8_t* used, int32_t half, double scale) {
    constexpr int32_t kBlock = 4;
    int32_t k = 1;
    if (k + kBlock > half) {
        mark_from(magnitude, mark, used, k, half, scale, magnitude[0]);
        return;
    }
    const __m256d divisor = _mm256_set1_pd(scale);
    __m256d held = mark_block_avx(magnitude, mark, used, k, divisor);
    int32_t held_at = k;
    for (k += kBlock; k + kBlock <= half; k += kBlock) {
        const __m256d next = mark_block_avx(magnitude, mark, used, k, divisor);
        _mm256_storeu_pd(magnitude + held_at, held);
        held = next;
        held_at = k;
    }
    const double left = magnitude[k - 1];
    _mm256_storeu_pd(magnitude + held_at, held);
    mark_from(magnitude, mark, used, k, half, scale, left);
}

// Four values at once: the flags from one comparison's mask, and the rare block with a value in
// [lower, upper) has its bins listed one by one, in rising order.
__attribute__((target("avx"))) int32_t flag_and_list_avx(const double* values, uint8_t* flags,
                                                         int32_t* listed, int32_t room,
                                                         int32_t first, int32_t last, double lower,
                                                         double upper) {
    const __m256d top = _mm256_set1_pd(upper);
    const __m256d bottom = _mm256_set1_pd(lower);
    int32_t found = 0;
    int32_t k = first;
    for (; k + 4 <= last; k += 4) {
        const __m256d v = _mm256_loadu_pd(values + k);
        const __m256d above = _mm256_cmp_pd(v, top, _CMP_GE_OQ);
        const auto bits = static_cast<uint32_t>(_mm256_movemask_pd(above));
        const uint32_t marks = kMarkBytes[bits];
        std::memcpy(flags + k, &marks, sizeof marks);
        auto between = static_cast<uint32_t>(
            _mm256_movemask_pd(_mm256_andnot_pd(above, _mm256_cmp_pd(v, bottom, _CMP_GE_OQ))));
        for (; between != 0; between &= between - 1) {
            if (found < room) listed[found] = k + std::countr_zero(between);
            ++found;
        }
    }
    const int32_t rest = flag_and_list_plain(values, flags, listed + std::min(found, room),
                                             std::max(room - found, 0), k, last, lower, upper);
    return found + rest;
}

// Two bins per vector, as (re, im, re, im). Each lane does what the plain loop does, with the
// same operands in the same order: (hr, hr) * (wr, wi) and (hi, hi) * (wi, wr) give the four
// products, and addsub subtracts in the real lanes and adds in the imaginary ones. Every product
// is rounded before the sum, as in the plain loop.
__attribute__((target("avx"))) void multiply_bins_avx(fftw_complex* spectrum,
                                                      const fftw_complex* response, int32_t first,
                                                      int32_t end) {
    int32_t k = first;
    for (; k + 1 < end; k += 2) {
        double* bins = spectrum[k];
        const double* h = response[k];
        const __m256d w = _mm256_loadu_pd(bins);
        const __m256d hr = _mm256_movedup_pd(_mm256_loadu_pd(h));
        const __m256d hi = _mm256_permute_pd(_mm256_loadu_pd(h), 0xF);
        const __m256d w_swapped = _mm256_permute_pd(w, 0x5);
        const __m256d product =
            _mm256_addsub_pd(_mm256_mul_pd(hr, w), _mm256_mul_pd(hi, w_swapped));
        _mm256_storeu_pd(bins, product);
    }
    multiply_bins_plain(spectrum, response, k, end);
}

__attribute__((target("avx"))) void overlap_add_avx(const double* raw, const double* window,
                                                    double* signal, double* tail, int32_t overlap,
                                                    int32_t length) {
    overlap_add_body(raw, window, signal, tail, overlap, length);
}

// Sixteen samples at once, each lane doing what to_pcm_sse2 does to it (min, max, the NaN mask
// and the truncating conversion), with the rest left to it.
__attribute__((target("avx"))) void to_pcm_avx(const double* signal, int16_t* out,
                                               std::size_t count) {
    constexpr std::size_t kBlock = 16;
    const __m256d top = _mm256_set1_pd(32767.0);
    const __m256d bottom = _mm256_set1_pd(-32768.0);
    std::size_t n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        __m128i whole[4];
        for (int i = 0; i < 4; ++i) {
            __m256d v = _mm256_loadu_pd(signal + n + 4 * i);
            v = _mm256_max_pd(bottom, _mm256_min_pd(top, v));
            v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_ORD_Q));
            whole[i] = _mm256_cvttpd_epi32(v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(whole[0], whole[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8),
                         _mm_packs_epi32(whole[2], whole[3]));
    }
    to_pcm_sse2(signal + n, out + n, count - n);
}

// v * v for the group values v of bins b..b+3, each lane as group_bin_value and the product
// of the plain loop: the magnitude where the mark is 1 and the magnitude above 0, else +0.0.
__attribute__((target("avx"))) inline __m256d group_squares_avx(const double* magnitude,
                                                                const uint8_t* mark, int32_t b) {
    const __m256d m = _mm256_loadu_pd(magnitude + b);
    int32_t marks = 0;
    std::memcpy(&marks, mark + b, sizeof marks);
    const __m256d mark_value = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(marks)));
    const __m256d counts = _mm256_and_pd(_mm256_cmp_pd(mark_value, _mm256_set1_pd(1.0), _CMP_EQ_OQ),
                                         _mm256_cmp_pd(m, _mm256_setzero_pd(), _CMP_GT_OQ));
    const __m256d v = _mm256_and_pd(m, counts);
    return _mm256_mul_pd(v, v);
}

// Four groups at once, lane j summing group g + j: each run of four bins of the four groups is
// squared in four vectors, turned so that vector i holds bin i of every group, and added bin by
// bin, so every lane adds its own group's squares in bin order from +0.0 as the plain loop
// does. Only groups that lie wholly inside [start, end) go by fours (widths that are a multiple
// of four); the others, and those left over, are summed one by one.
__attribute__((target("avx"))) void group_energies_avx(const double* magnitude, const uint8_t* mark,
                                                       double* energy, int32_t width,
                                                       int32_t groups, int32_t start, int32_t end) {
    if (width <= 0 || width % 4 != 0 || start < 0) {
        group_energies_plain(magnitude, mark, energy, width, groups, start, end);
        return;
    }
    const int32_t first_inside = (start + width - 1) / width;
    const int32_t end_inside = std::min(groups, end / width);
    int32_t g = 0;
    for (; g < std::min(first_inside, groups); ++g)
        energy[g] = group_energy(magnitude, mark, std::max(g * width, start),
                                 std::min(g * width + width, end));
    for (; g + 4 <= end_inside; g += 4) {
        const int32_t lo = g * width;
        __m256d sum = _mm256_setzero_pd();
        for (int32_t i = 0; i < width; i += 4) {
            const __m256d r0 = group_squares_avx(magnitude, mark, lo + i);
            const __m256d r1 = group_squares_avx(magnitude, mark, lo + width + i);
            const __m256d r2 = group_squares_avx(magnitude, mark, lo + 2 * width + i);
            const __m256d r3 = group_squares_avx(magnitude, mark, lo + 3 * width + i);
            const __m256d even01 = _mm256_unpacklo_pd(r0, r1); // bins 0 and 2 of groups 0, 1
            const __m256d odd01 = _mm256_unpackhi_pd(r0, r1);  // bins 1 and 3
            const __m256d even23 = _mm256_unpacklo_pd(r2, r3);
            const __m256d odd23 = _mm256_unpackhi_pd(r2, r3);
            sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(even01, even23, 0x20));
            sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(odd01, odd23, 0x20));
            sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(even01, even23, 0x31));
            sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(odd01, odd23, 0x31));
        }
        _mm256_storeu_pd(energy + g, sum);
    }
    for (; g < groups; ++g)
        energy[g] = group_energy(magnitude, mark, std::max(g * width, start),
                                 std::min(g * width + width, end));
}

// The ranks of four values at once: each other value is compared with all four, and a compare
// mask adds 1.0 to a lane's count (exact: counts stay far below 2^53). Values at lower indices
// rank before on equality, those at higher ones only when larger; within the block of four the
// lane decides. Four counts run side by side to keep the additions' latency out of the way.
// Adds 1.0 to each lane of count where mask is set.
__attribute__((target("avx"))) inline void count_mask_avx(__m256d& count, __m256d mask) {
    count = _mm256_add_pd(count, _mm256_and_pd(mask, _mm256_set1_pd(1.0)));
}

__attribute__((target("avx"))) void strongest_of_avx(const double* values, uint8_t* selected,
                                                     int32_t n, int32_t count) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d limit = _mm256_set1_pd(static_cast<double>(count));
    int32_t g = 0;
    for (; g + 4 <= n; g += 4) {
        const __m256d v = _mm256_loadu_pd(values + g);
        __m256d c0 = zero, c1 = zero, c2 = zero, c3 = zero;
        int32_t h = 0;
        for (; h + 4 <= g; h += 4) {
            count_mask_avx(c0, _mm256_cmp_pd(_mm256_broadcast_sd(values + h), v, _CMP_GE_OQ));
            count_mask_avx(c1, _mm256_cmp_pd(_mm256_broadcast_sd(values + h + 1), v, _CMP_GE_OQ));
            count_mask_avx(c2, _mm256_cmp_pd(_mm256_broadcast_sd(values + h + 2), v, _CMP_GE_OQ));
            count_mask_avx(c3, _mm256_cmp_pd(_mm256_broadcast_sd(values + h + 3), v, _CMP_GE_OQ));
        }
        // h == g here. Lane j is index g + j: value g + i ranks before it when larger, or equal
        // with i < j.
        for (int32_t i = 0; i < 4; ++i) {
            const __m256d w = _mm256_broadcast_sd(values + g + i);
            const __m256d later = _mm256_castsi256_pd(
                _mm256_set_epi64x(i < 3 ? -1 : 0, i < 2 ? -1 : 0, i < 1 ? -1 : 0, 0));
            count_mask_avx(c0, _mm256_or_pd(_mm256_cmp_pd(w, v, _CMP_GT_OQ),
                                            _mm256_and_pd(later, _mm256_cmp_pd(w, v, _CMP_EQ_OQ))));
        }
        for (h = g + 4; h + 4 <= n; h += 4) {
            count_mask_avx(c0, _mm256_cmp_pd(_mm256_broadcast_sd(values + h), v, _CMP_GT_OQ));
            count_mask_avx(c1, _mm256_cmp_pd(_mm256_broadcast_sd(values + h + 1), v, _CMP_GT_OQ));
            count_mask_avx(c2, _mm256_cmp_pd(_mm256_broadcast_sd(values + h + 2), v, _CMP_GT_OQ));
            count_mask_avx(c3, _mm256_cmp_pd(_mm256_broadcast_sd(values + h + 3), v, _CMP_GT_OQ));
        }
        for (; h < n; ++h)
            count_mask_avx(c0, _mm256_cmp_pd(_mm256_broadcast_sd(values + h), v, _CMP_GT_OQ));
        const __m256d before = _mm256_add_pd(_mm256_add_pd(c0, c1), _mm256_add_pd(c2, c3));
        const int chosen = _mm256_movemask_pd(_mm256_and_pd(
            _mm256_cmp_pd(v, zero, _CMP_GT_OQ), _mm256_cmp_pd(before, limit, _CMP_LT_OQ)));
        for (int32_t j = 0; j < 4; ++j)
            selected[g + j] = static_cast<uint8_t>((chosen >> j) & 1);
    }
    for (; g < n; ++g)
        selected[g] = values[g] > 0.0 && rank_of(values, n, g) < count ? 1 : 0;
}

#endif // KW_X86_KERNELS

// The one probe of the processor: its features as the bits cpu_feature_bits reports. The checks
// include the operating system's support for the wider registers.
enum FeatureBit : uint32_t {
    kSse2 = 1u << 0,
    kAvx = 1u << 1,
    kAvx2 = 1u << 2,
    kFma = 1u << 3,
    kFma4 = 1u << 4,
    kAvx512f = 1u << 5,
};

#if defined(KW_X86_KERNELS)
// The register state the operating system saves (XCR0): SSE and AVX state, and the three parts
// of the AVX-512 state.
uint64_t saved_register_state() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<uint64_t>(high) << 32 | low;
}
#endif

// Asks the processor only the four CPUID leaves these bits need, with the checks the compiler's
// __builtin_cpu_supports makes (AVX, FMA, FMA4 and AVX2 only where the system saves the YMM
// state, AVX-512 only where it saves the ZMM state too). The compiler's own probe would run at
// every start of a program linking it and ask far more, each question a trip to the hypervisor
// in a virtual machine.
uint32_t probe_cpu() {
    uint32_t features = 0;
#if defined(KW_X86_KERNELS)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1) return features;
    __cpuid(1, eax, ebx, ecx, edx);
    constexpr uint64_t kAvxState = 0x6;     // SSE and YMM
    constexpr uint64_t kAvx512State = 0xe0; // opmask, ZMM0-15 upper halves, ZMM16-31
    const uint64_t state = (ecx & bit_OSXSAVE) != 0 ? saved_register_state() : 0;
    const bool avx_usable = (state & kAvxState) == kAvxState;
    const bool avx512_usable = avx_usable && (state & kAvx512State) == kAvx512State;
    if ((edx & bit_SSE2) != 0) features |= kSse2;
    if (avx_usable && (ecx & bit_AVX) != 0) features |= kAvx;
    if (avx_usable && (ecx & bit_FMA) != 0) features |= kFma;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if (avx_usable && (ebx & bit_AVX2) != 0) features |= kAvx2;
        if (avx512_usable && (ebx & bit_AVX512F) != 0) features |= kAvx512f;
    }
    if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000001) {
        __cpuid(0x80000001, eax, ebx, ecx, edx);
        if (avx_usable && (ecx & bit_FMA4) != 0) features |= kFma4;
    }
#endif
    return features;
}

} // namespace

uint32_t cpu_feature_bits() {
    static const uint32_t features = probe_cpu();
    return features;
}

bool plain_kernels_forced() {
    const char* value = std::getenv("KW_FORCE_PLAIN_KERNELS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

Kernels plain_kernels() {
    return kPlain;
}

Kernels processor_kernels() {
    Kernels kernels = kPlain;
#if defined(KW_X86_KERNELS)
    const uint32_t features = cpu_feature_bits();
    if ((features & kSse2) != 0) {
        kernels.all_quiet = all_quiet_sse2;
        kernels.kwe_change = kwe_change_sse2;
        kernels.to_pcm = to_pcm_sse2;
        kernels.list_flagged = list_flagged_sse2;
    }
    if ((features & kAvx) != 0) {
        kernels.frame_and_window = frame_and_window_avx;
        kernels.magnitudes = magnitudes_avx;
        kernels.candidate_magnitudes = candidate_magnitudes_avx;
        kernels.flag_and_list = flag_and_list_avx;
        kernels.mark_local_maxima = mark_local_maxima_avx;
        kernels.multiply_bins = multiply_bins_avx;
        kernels.overlap_add_ramps = overlap_add_avx;
        kernels.to_pcm = to_pcm_avx;
        kernels.group_energies = group_energies_avx;
        kernels.strongest_of = strongest_of_avx;
    }
#endif
    return kernels;
}

Kernels choose_kernels() {
    return plain_kernels_forced() ? kPlain : processor_kernels();
}
