// Synthesis: the decoded spectrum goes through the output FIR (KWA8V6) and the binaural filter
// (3D modes), back to the time domain by an unnormalised inverse FFT, is windowed and overlap-added
// to the previous frame's tail, low-passed in the low-rate modes and saturated to 16 bits.
#include "decoder/synthesis.h"

#include <algorithm>
#include <cstddef>

#include "engine/engine_state.h"
#include "spatial/spatial.h"

void apply_output_fir(EngineState& engine) {
    // DC and Nyquist stay zero: the filter's response is only defined between them.
    multiply_spectrum(engine, engine.synthesis_spectrum.get(), engine.output_fir_response.get());
}

void overlap_add(EngineState& engine) {
    double* signal = engine.synthesis_output.get();
    double* tail = engine.synthesis_overlap.get();
    const double* window = engine.window.get();
    const int32_t size = engine.fft_size;
    const int32_t overlap = engine.overlap;
    // Between its ramps the window is exactly 1, which leaves those samples as they are.
    const int32_t flat_begin = std::min(overlap, size);
    const int32_t flat_end = std::max(flat_begin, size - overlap);
    for (int32_t n = 0; n < flat_begin; ++n)
        signal[n] *= window[n];
    for (int32_t n = flat_end; n < size; ++n)
        signal[n] *= window[n];
    for (int32_t n = 0; n < overlap; ++n)
        signal[n] += tail[n];
    std::copy_n(signal + (size - overlap), overlap, tail);
}

// In place: each output sample replaces the input sample it was made from.
void apply_lowpass(EngineState& engine) {
    double* y = engine.synthesis_output.get();
    const int32_t length = engine.frame_length;
    if (length <= 0) return;
    y[0] = engine.lowpass_b0 * y[0] - engine.lowpass_a1 * engine.lowpass_state;
    for (int32_t n = 1; n < length; ++n) {
        y[n] = engine.lowpass_b0 * y[n] - engine.lowpass_a1 * y[n - 1];
    }
    engine.lowpass_state = y[length - 1];
}

void store_pcm(EngineState& engine, std::span<int16_t> out) {
    const double* signal = engine.synthesis_output.get();
    const auto samples = std::min<std::size_t>(out.size(), std::max(engine.frame_length, 0));
    for (std::size_t n = 0; n < samples; ++n) {
        double v = signal[n];
        if (v > 32767.0) {
            v = 32767.0;
        } else if (v < -32768.0) {
            v = -32768.0;
        }
        out[n] = static_cast<int16_t>(v); // truncation toward zero
    }
}

void run_synthesis(EngineState& engine, int kwe_call, std::span<int16_t> out) {
    if (engine.output_fir == 1) apply_output_fir(engine);
    if (engine.spatial_mode == 1) spatial_apply(engine);
    fftw_execute_dft_c2r(engine.inverse_plan, engine.synthesis_spectrum.get(),
                         engine.synthesis_output.get());
    // The KWE concealment replays the raw transform output of the last received frame.
    if (kwe_call == 1 && engine.kwe_saved_output != nullptr) {
        std::copy_n(engine.synthesis_output.get(), engine.fft_size, engine.kwe_saved_output.get());
    }
    overlap_add(engine);
    if (engine.output_lowpass == 1) apply_lowpass(engine);
    store_pcm(engine, out);
}
