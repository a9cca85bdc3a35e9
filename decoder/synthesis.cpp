// Synthesis: the decoded spectrum goes through the output FIR (KWA8V6) and the binaural filter
// (3D modes), back to the time domain by an unnormalised inverse FFT, is windowed and overlap-added
// to the previous frame's tail, low-passed in the low-rate modes and saturated to 16 bits.
#include "decoder/synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KW_SYNTHESIS_AVX 1
#endif

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"
#include "spatial/spatial.h"

void apply_output_fir(DecoderState& engine) {
    // DC and Nyquist stay zero: the filter's response is only defined between them.
    multiply_spectrum(engine.kernels, engine.synthesis.spectrum.get(), engine.filters.fir.get(),
                      engine.mode->half_fft_size());
}

// The transform spans a frame and its overlap, and no mode overlaps by more than a frame: the
// window's two ramps, and the frame's samples and the ones kept as the next tail, lie apart.
static_assert(std::ranges::all_of(kModeTable, [](const ModeInfo& mode) {
    return mode.overlap <= mode.frame_length;
}));

namespace {

// The window's two ramps: each leading sample is windowed and gets the tail added in one go,
// with the same two roundings as in two passes, and the windowed end of the transform is needed
// only as the next frame's tail. Inlined into a plain and an AVX copy, which compute every
// sample with the same operations and differ only in how many samples a vector holds.
[[gnu::always_inline]] inline void overlap_add_ramps(const double* raw, const double* window,
                                                     double* signal, double* tail, int32_t overlap,
                                                     int32_t length) {
    for (int32_t n = 0; n < overlap; ++n) {
        const double windowed = raw[n] * window[n];
        signal[n] = windowed + tail[n];
    }
    for (int32_t n = 0; n < overlap; ++n)
        tail[n] = raw[length + n] * window[length + n];
}

void overlap_add_ramps_plain(const double* raw, const double* window, double* signal, double* tail,
                             int32_t overlap, int32_t length) {
    overlap_add_ramps(raw, window, signal, tail, overlap, length);
}

#if defined(KW_SYNTHESIS_AVX)
__attribute__((target("avx"))) void overlap_add_ramps_avx(const double* raw, const double* window,
                                                          double* signal, double* tail,
                                                          int32_t overlap, int32_t length) {
    overlap_add_ramps(raw, window, signal, tail, overlap, length);
}
#endif

} // namespace

void overlap_add(DecoderState& engine, const double* raw) {
    double* signal = engine.synthesis.output.get();
    double* tail = engine.synthesis.tail.get();
    const double* window = engine.synthesis.window.get();
    const int32_t size = engine.mode->fft_size();
    const int32_t overlap = engine.mode->overlap;
    const int32_t length = size - overlap;
    // The ramps read the raw transform only outside the samples the copy below writes, and the
    // tail is an array of its own, so the two can go in either order.
#if defined(KW_SYNTHESIS_AVX)
    if (engine.kernels.avx)
        overlap_add_ramps_avx(raw, window, signal, tail, overlap, length);
    else
#endif
        overlap_add_ramps_plain(raw, window, signal, tail, overlap, length);
    // Between its ramps the window is exactly 1, which leaves those samples as they are.
    if (raw != signal) std::copy(raw + overlap, raw + length, signal + overlap);
}

// In place: each output sample replaces the input sample it was made from.
void apply_lowpass(DecoderState& engine) {
    double* y = engine.synthesis.output.get();
    const int32_t length = engine.mode->frame_length;
    if (length <= 0) return;
    // Locals, so that the stores into y do not make the loop fetch the coefficients again.
    const double b0 = engine.filters.lowpass_b0;
    const double a1 = engine.filters.lowpass_a1;
    double previous = engine.filters.lowpass_state;
    for (int32_t n = 0; n < length; ++n) {
        previous = b0 * y[n] - a1 * previous;
        y[n] = previous;
    }
    engine.filters.lowpass_state = previous;
}

namespace {

#if defined(__SSE2__)
// Eight samples at once with the same result as pcm_sample on each: min and max return their
// second operand, the sample, when it is NaN; NaN is then masked to +0.0, so every value the
// truncating conversion sees lies in the 16-bit range and the saturating pack changes none.
void store_pcm_block(const double* signal, int16_t* out) {
    const __m128d top = _mm_set1_pd(32767.0);
    const __m128d bottom = _mm_set1_pd(-32768.0);
    __m128i whole[4];
    for (int i = 0; i < 4; ++i) {
        __m128d v = _mm_loadu_pd(signal + 2 * i);
        v = _mm_max_pd(bottom, _mm_min_pd(top, v));
        v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
        whole[i] = _mm_cvttpd_epi32(v);
    }
    const __m128i low = _mm_unpacklo_epi64(whole[0], whole[1]);
    const __m128i high = _mm_unpacklo_epi64(whole[2], whole[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, high));
}
constexpr std::size_t kPcmBlock = 8;
#endif

} // namespace

void store_pcm(DecoderState& engine, std::span<int16_t> out) {
    const double* signal = engine.synthesis.output.get();
    const auto samples = std::min<std::size_t>(out.size(), std::max(engine.mode->frame_length, 0));
    std::size_t n = 0;
#if defined(__SSE2__)
    for (; engine.kernels.sse2 && n + kPcmBlock <= samples; n += kPcmBlock)
        store_pcm_block(signal + n, out.data() + n);
#endif
    for (; n < samples; ++n)
        out[n] = pcm_sample(signal[n]);
}

namespace {

// Both concealments start from the raw transform output of the frames decoded last, so the
// transform goes straight into their memory (arrays of the same size and alignment), and the
// overlap-add reads it from there: KWE's replays the last frame, KWA's continues the last two.
double* transform_target(DecoderState& engine) {
    if (engine.mode->variable_rate) return engine.kwe_conceal.saved.get();
    return kwa_conceal_next_history(engine);
}

} // namespace

void run_synthesis(DecoderState& engine, std::span<int16_t> out) {
    const ModeInfo& mode = *engine.mode;
    if (mode.output_fir) apply_output_fir(engine);
    if (mode.spatial) spatial_apply(engine);
    double* raw = transform_target(engine);
    fftw_execute_dft_c2r(engine.synthesis.inverse_plan, engine.synthesis.spectrum.get(), raw);
    overlap_add(engine, raw);
    if (!mode.variable_rate) kwa_conceal_frame_decoded(engine);
    if (mode.output_lowpass) apply_lowpass(engine);
    store_pcm(engine, out);
}
