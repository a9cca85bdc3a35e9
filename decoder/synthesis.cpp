// Synthesis: the decoded spectrum goes through the output FIR (KWA8V6) and the binaural filter
// (3D modes), back to the time domain by an unnormalised inverse FFT, is windowed and overlap-added
// to the previous frame's tail, low-passed in the low-rate modes and saturated to 16 bits.
#include "decoder/synthesis.h"

#include <algorithm>
#include <cstddef>

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"

void apply_output_fir(const Kernels& kernels, const ModeInfo& mode, const OutputFilters& filters,
                      Synthesis& synthesis) {
    // DC and Nyquist stay zero: the filter's response is only defined between them.
    multiply_spectrum(kernels, synthesis.spectrum.get(), filters.fir.get(), mode.half_fft_size());
}

// The transform spans a frame and its overlap, and no mode overlaps by more than a frame: the
// window's two ramps, and the frame's samples and the ones kept as the next tail, lie apart.
static_assert(std::ranges::all_of(kModeTable, [](const ModeInfo& mode) {
    return mode.overlap <= mode.frame_length;
}));

void overlap_add(const Kernels& kernels, const ModeInfo& mode, Synthesis& synthesis,
                 const double* raw) {
    double* signal = synthesis.output.get();
    const int32_t overlap = mode.overlap;
    const int32_t length = mode.fft_size() - overlap;
    // The ramps read the raw transform only outside the samples the copy below writes, and the
    // tail is an array of its own, so the two can go in either order.
    kernels.overlap_add_ramps(raw, synthesis.window.get(), signal, synthesis.tail.get(), overlap,
                              length);
    // Between its ramps the window is exactly 1, which leaves those samples as they are.
    if (raw != signal) std::copy(raw + overlap, raw + length, signal + overlap);
}

// In place: each output sample replaces the input sample it was made from.
void apply_lowpass(const ModeInfo& mode, OutputFilters& filters, Synthesis& synthesis) {
    double* y = synthesis.output.get();
    const int32_t length = mode.frame_length;
    // Locals, so that the stores into y do not make the loop fetch the coefficients again.
    const double b0 = filters.lowpass_b0;
    const double a1 = filters.lowpass_a1;
    double previous = filters.lowpass_state;
    for (int32_t n = 0; n < length; ++n) {
        previous = b0 * y[n] - a1 * previous;
        y[n] = previous;
    }
    filters.lowpass_state = previous;
}

void store_pcm(const Kernels& kernels, const ModeInfo& mode, const Synthesis& synthesis,
               std::span<int16_t> out) {
    const auto samples = std::min<std::size_t>(out.size(), std::max(mode.frame_length, 0));
    kernels.to_pcm(synthesis.output.get(), out.data(), samples);
}

void finish_frame(DecoderState& engine, const double* raw, std::span<int16_t> out) {
    const ModeInfo& mode = *engine.mode;
    Synthesis& synthesis = engine.synthesis;
    if (mode.output_lowpass) {
        overlap_add(engine.kernels, mode, synthesis, raw);
        apply_lowpass(mode, engine.filters, synthesis);
        store_pcm(engine.kernels, mode, synthesis, out);
        return;
    }
    // Without the low-pass the samples between the ramps would only be copied from the raw
    // transform into the synthesis output to be converted there, so they are converted from
    // where they are; the ramp's samples come from the synthesis output as before.
    const int32_t overlap = mode.overlap;
    engine.kernels.overlap_add_ramps(raw, synthesis.window.get(), synthesis.output.get(),
                                     synthesis.tail.get(), overlap, mode.fft_size() - overlap);
    const auto samples = std::min<std::size_t>(out.size(), std::max(mode.frame_length, 0));
    const auto ramp = std::min<std::size_t>(samples, static_cast<std::size_t>(overlap));
    engine.kernels.to_pcm(synthesis.output.get(), out.data(), ramp);
    engine.kernels.to_pcm(raw + ramp, out.data() + ramp, samples - ramp);
}

namespace {

// Both concealments start from the raw transform output of the frames decoded last, so the
// transform goes straight into their memory (arrays of the same size and alignment), and the
// overlap-add reads it from there: KWE's replays the last frame, KWA's continues the last two.
double* transform_target(DecoderState& engine) {
    if (engine.mode->variable_rate) return engine.kwe_conceal.saved.get();
    return kwa_conceal_next_history(engine.kwa_conceal);
}

} // namespace

void run_synthesis(DecoderState& engine, std::span<int16_t> out) {
    const ModeInfo& mode = *engine.mode;
    if (mode.output_fir) apply_output_fir(engine.kernels, mode, engine.filters, engine.synthesis);
    if (mode.spatial)
        spatial_apply(engine.kernels, mode, engine.spatial, engine.synthesis.spectrum.get());
    double* raw = transform_target(engine);
    fftw_execute_dft_c2r(engine.synthesis.inverse_plan, engine.synthesis.spectrum.get(), raw);
    if (!mode.variable_rate) kwa_conceal_frame_decoded(engine.kwa_conceal);
    finish_frame(engine, raw, out);
}
