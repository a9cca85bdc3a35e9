// The encoder's frame operation and its input conditioning: the silence test, framing with the
// overlap memory and the analysis window, the forward FFT and the input FIR of the 8 kHz modes.
// Analysis, quantisation and packing follow in the other files of this folder.
#include "encoder/encode_frame.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KW_ENCODER_AVX 1
#endif

#include "encoder/analysis.h"
#include "encoder/encoder_state.h"

namespace {

#if defined(__SSE2__)
// Whether any of the 16 samples at `block` is loud: abs(s) >= T for an int16 s exactly when
// s > T-1 or s < 1-T, the two bounds held in every lane of quiet_top and quiet_bottom.
bool block_is_loud(const int16_t* block, __m128i quiet_top, __m128i quiet_bottom) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8));
    const __m128i loud_a =
        _mm_or_si128(_mm_cmpgt_epi16(a, quiet_top), _mm_cmplt_epi16(a, quiet_bottom));
    const __m128i loud_b =
        _mm_or_si128(_mm_cmpgt_epi16(b, quiet_top), _mm_cmplt_epi16(b, quiet_bottom));
    return _mm_movemask_epi8(_mm_or_si128(loud_a, loud_b)) != 0;
}
#endif

} // namespace

bool frame_is_silent(EncoderState& engine, std::span<const int16_t> samples) {
    const auto frame = samples.first(static_cast<std::size_t>(engine.mode->frame_length));
    // The high-quality modes code even the faintest signal; the others treat -2..2 as silence
    // (threshold 1 or 3). Sound is
    // usually told by the first samples, so the scan stops after the first block that is not
    // quiet; within a block every sample is tested at once.
    const int threshold = engine.mode->silence_threshold;
    auto loud = [threshold](int16_t s) { return std::abs(int{s}) >= threshold; };
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t kBlock = 16;
    const __m128i quiet_top = _mm_set1_epi16(static_cast<int16_t>(threshold - 1));
    const __m128i quiet_bottom = _mm_set1_epi16(static_cast<int16_t>(1 - threshold));
    for (; engine.kernels.sse2 && i + kBlock <= frame.size(); i += kBlock)
        if (block_is_loud(frame.data() + i, quiet_top, quiet_bottom)) return false;
#endif
    return std::ranges::none_of(frame.subspan(i), loud);
}

FrameOutcome kwe_silence_bookkeeping(EncoderState& engine, SendRule rule) {
    // Silence is sent once after sound; silence after silence is left out unless it must go.
    const bool after_silence = engine.kwe.previous_silent;
    // The reference is cleared here and refilled only when a frame is coded, which also ends
    // the silence: after a silent frame it is still clear.
    if (!after_silence) {
        std::fill_n(engine.kwe.values.get(), engine.mode->spectrum_bins(), 0.0);
        std::fill_n(engine.kwe.flags.get(), engine.mode->spectrum_bins(), uint8_t{0});
    }
    engine.kwe.previous_silent = true;
    return after_silence && rule != SendRule::must_send ? FrameOutcome::left_out
                                                        : FrameOutcome::silent;
}

namespace {

// The framing for an overlap longer than the frame, where the ramps meet and the memory's new
// contents reach back into the old: one step at a time.
void frame_and_window_overlapping(EncoderState& engine, std::span<const int16_t> samples) {
    double* input = engine.framing.input.get();
    const int32_t overlap = engine.mode->overlap;
    const int32_t n = engine.mode->fft_size();
    std::copy_n(engine.framing.memory.get(), overlap, input);
    for (int32_t i = 0; i < engine.mode->frame_length; ++i)
        input[overlap + i] = samples[i];
    std::copy_n(input + n - overlap, overlap, engine.framing.memory.get());
    const double* window = engine.framing.window.get();
    const int32_t flat_begin = std::min(overlap, n);
    const int32_t flat_end = std::max(flat_begin, n - overlap);
    for (int32_t i = 0; i < flat_begin; ++i)
        input[i] *= window[i];
    for (int32_t i = flat_end; i < n; ++i)
        input[i] *= window[i];
}

// The framing when the frame is at least as long as the overlap (every mode): the memory is
// read by the first ramp before the last one refills it, and it all takes one pass. Inlined into
// a plain and an AVX copy, which compute every sample with the same operations and differ only
// in how many samples a vector holds.
[[gnu::always_inline]] inline void frame_and_window_ramps(const int16_t* samples,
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

void frame_and_window_plain(const int16_t* samples, const double* window, double* memory,
                            double* input, int32_t overlap, int32_t n) {
    frame_and_window_ramps(samples, window, memory, input, overlap, n);
}

#if defined(KW_ENCODER_AVX)
__attribute__((target("avx"))) void frame_and_window_avx(const int16_t* samples,
                                                         const double* window, double* memory,
                                                         double* input, int32_t overlap,
                                                         int32_t n) {
    frame_and_window_ramps(samples, window, memory, input, overlap, n);
}
#endif

} // namespace

void frame_and_window(EncoderState& engine, std::span<const int16_t> samples) {
    double* input = engine.framing.input.get();
    double* memory = engine.framing.memory.get();
    const double* window = engine.framing.window.get();
    const int32_t overlap = engine.mode->overlap;
    const int32_t n = engine.mode->fft_size();
    // The transform input is the overlap memory followed by the frame; the window ramps over the
    // first and the last `overlap` samples and is exactly 1 between them, which leaves those as
    // they are. The memory keeps the raw last samples, since the window is applied afresh in
    // each frame.
    if (n - overlap < overlap) {
        frame_and_window_overlapping(engine, samples);
        return;
    }
#if defined(KW_ENCODER_AVX)
    if (engine.kernels.avx) {
        frame_and_window_avx(samples.data(), window, memory, input, overlap, n);
        return;
    }
#endif
    frame_and_window_plain(samples.data(), window, memory, input, overlap, n);
}

void apply_input_fir(EncoderState& engine) {
    // DC and the Nyquist bin are left out, so the filtered frame has neither.
    multiply_spectrum(engine.kernels, engine.analysis.spectrum.get(), engine.input_fir.get(),
                      engine.mode->half_fft_size());
}

namespace {

void analyse_spectrum(EncoderState& engine) {
    compute_magnitudes(engine);
    mark_candidates(engine);
    select_peaks(engine, engine.mode->search_start, engine.mode->search_end,
                 engine.mode->peak_count);
}

// Quantises the frame into its fields and lays them out in the payload. The KWE rate header
// byte stays in front of the payload for the rate control to fill.
void code_frame(EncoderState& engine, std::span<uint8_t> frame) {
    FrameFields fields{};
    make_peak_items(engine, fields);
    if (engine.mode->amplitude_codes == AmplitudeCodes::low_rate)
        remap_low_rate_amplitudes(engine, fields);
    if (engine.mode->group_coding()) {
        select_groups(engine, engine.mode->search_start, engine.mode->search_end);
        make_group_list(engine, fields);
        make_group_records(engine, fields);
    }
    if (engine.mode->energy_words != EnergyWords::none) make_energy_words(engine, fields);
    put_frame(*engine.mode, fields,
              frame.subspan(static_cast<std::size_t>(engine.mode->header_bytes)));
}

} // namespace

FrameOutcome encode_frame(EncoderState& engine, std::span<const int16_t> samples,
                          std::span<uint8_t> frame, SendRule rule) {
    if (!engine.ready) return FrameOutcome::refused;
    const ModeInfo& mode = *engine.mode;
    // A buffer shorter than the mode's frame, or too few samples, would be overrun.
    if (frame.size() < static_cast<std::size_t>(mode.frame_bytes) ||
        samples.size() < static_cast<std::size_t>(mode.frame_length))
        return FrameOutcome::refused;

    // The framing overwrites the whole transform input and the transform the whole spectrum, so
    // neither needs clearing first.
    std::fill_n(frame.data(), mode.frame_bytes, uint8_t{0});

    if (frame_is_silent(engine, samples))
        return mode.variable_rate ? kwe_silence_bookkeeping(engine, rule) : FrameOutcome::silent;

    frame_and_window(engine, samples);
    fftw_execute_dft_r2c(engine.forward_plan, engine.framing.input.get(),
                         engine.analysis.spectrum.get());
    if (mode.input_fir) apply_input_fir(engine);
    analyse_spectrum(engine);
    if (mode.variable_rate) {
        const FrameOutcome change = kwe_change_outcome(engine, rule);
        if (change != FrameOutcome::coded) return change;
    }
    code_frame(engine, frame);
    engine.kwe.previous_silent = false;
    return FrameOutcome::coded;
}
