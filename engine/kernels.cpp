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

// Every bin is written to the next free place, which only a flagged one keeps.
std::size_t list_flagged_plain(const uint8_t* flags, int32_t first, int32_t end, uint16_t* out) {
    std::size_t count = 0;
    for (int32_t k = first; k < end; ++k) {
        out[count] = static_cast<uint16_t>(k);
        count += flags[k] != 0 ? 1u : 0u;
    }
    return count;
}

constexpr Kernels kPlain = {
    .all_quiet = all_quiet_plain,
    .frame_and_window = frame_and_window_plain,
    .magnitudes = magnitudes_plain,
    .mark_local_maxima = mark_local_maxima_plain,
    .kwe_change = kwe_change_plain,
    .multiply_bins = multiply_bins_plain,
    .overlap_add_ramps = overlap_add_plain,
    .to_pcm = to_pcm_plain,
    .list_flagged = list_flagged_plain,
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
        kernels.mark_local_maxima = mark_local_maxima_avx;
        kernels.multiply_bins = multiply_bins_avx;
        kernels.overlap_add_ramps = overlap_add_avx;
        kernels.to_pcm = to_pcm_avx;
    }
#endif
    return kernels;
}

Kernels choose_kernels() {
    return plain_kernels_forced() ? kPlain : processor_kernels();
}
