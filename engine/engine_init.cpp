// Per-mode configuration of the transform engine: points the engine at its mode's row of the mode
// table, derives the quantiser scales, allocates every buffer and FFT plan, has the conditioning
// filters designed and builds the window.
#include "engine/engine_state.h"

#include <cmath>
#include <cstring>

namespace {

// The quantiser scales of the mode; the logarithmic ones are derived from log10(32767) at run time.
void set_quantiser_scales(EngineState& engine, const ModeInfo& mode) {
    const double full_scale_decades = std::log10(32767.0);
    const QuantiserSet& q = *mode.quantiser;
    engine.peak_amplitude_scale = q.peak_amplitude_levels / full_scale_decades;
    engine.phase_scale = q.phase_levels / kEnginePi;
    engine.group_magnitude_scale = q.group_magnitude_levels / full_scale_decades;
}

// False when a count exceeds what a frame can code.
bool counts_within_limits(const ModeInfo& mode) {
    if (mode.group_coding()) {
        if (mode.group_count() > kMaxCodedItems) return false;
        if (mode.selected_group_count > mode.group_count()) return false;
    }
    return mode.peak_count <= kMaxCodedItems && mode.phased_peak_count <= kMaxCodedItems &&
           mode.phased_peak_count <= mode.peak_count;
}

bool wants_encoder(EngineSide side) {
    return side != EngineSide::decoder;
}

bool wants_decoder(EngineSide side) {
    return side != EngineSide::encoder;
}

// The analysis side: framing, spectrum, peak and group selection, the KWE change test.
bool allocate_encoder(EngineState& engine, bool variable_rate) {
    const auto n = static_cast<std::size_t>(engine.mode->fft_size());
    const auto bins = static_cast<std::size_t>(engine.mode->spectrum_bins());
    if (variable_rate) {
        engine.kwe_bin_values = fftw_array<double>(bins);
        engine.kwe_bin_flags = fftw_array<uint8_t>(bins);
        if (!engine.kwe_bin_values || !engine.kwe_bin_flags) return false;
    }
    engine.analysis_overlap = fftw_array<double>(static_cast<std::size_t>(engine.mode->overlap));
    engine.analysis_input = fftw_array<double>(n);
    engine.analysis_spectrum = fftw_array<fftw_complex>(bins);
    engine.bin_magnitude = fftw_array<double>(bins);
    engine.bin_used = fftw_array<uint8_t>(bins);
    engine.bin_peak_mark = fftw_array<uint8_t>(bins);
    if (!engine.analysis_overlap || !engine.analysis_input || !engine.analysis_spectrum ||
        !engine.bin_magnitude || !engine.bin_used || !engine.bin_peak_mark)
        return false;
    if (engine.mode->group_coding()) {
        const auto groups = static_cast<std::size_t>(engine.mode->group_count());
        engine.group_energy = fftw_array<double>(groups);
        engine.group_selected = fftw_array<uint8_t>(groups);
        if (!engine.group_energy || !engine.group_selected) return false;
    }
    engine.forward_plan = shared_r2c_plan(engine.mode->fft_size());
    return engine.forward_plan != nullptr;
}

// The synthesis side: the rebuilt spectrum, the inverse transform, the overlap-add tail and the
// KWE concealment's copy of the last frame.
bool allocate_decoder(EngineState& engine, bool variable_rate) {
    const auto n = static_cast<std::size_t>(engine.mode->fft_size());
    if (variable_rate) {
        engine.kwe_saved_output = fftw_array<double>(n);
        if (!engine.kwe_saved_output) return false;
    }
    engine.synthesis_overlap = fftw_array<double>(static_cast<std::size_t>(engine.mode->overlap));
    engine.synthesis_spectrum =
        fftw_array<fftw_complex>(static_cast<std::size_t>(engine.mode->spectrum_bins()));
    engine.synthesis_output = fftw_array<double>(n);
    if (!engine.synthesis_overlap || !engine.synthesis_spectrum || !engine.synthesis_output)
        return false;
    engine.inverse_plan = shared_c2r_plan(engine.mode->fft_size());
    return engine.inverse_plan != nullptr;
}

// The window and the buffers and plans of the sides asked for, all zeroed; false when
// any is missing.
bool allocate_buffers_and_plans(EngineState& engine, bool variable_rate, EngineSide side) {
    engine.window = fftw_array<double>(static_cast<std::size_t>(engine.mode->fft_size()));
    if (!engine.window) return false;
    if (wants_encoder(side) && !allocate_encoder(engine, variable_rate)) return false;
    return !wants_decoder(side) || allocate_decoder(engine, variable_rate);
}

// Sine ramps of length overlap around a flat middle; the squared ramps of two
// neighbouring frames add up to one.
void build_window(EngineState& engine) {
    const int32_t n = engine.mode->fft_size();
    const int32_t r = engine.mode->overlap;
    double* w = engine.window.get();
    for (int32_t i = 0; i < n; ++i) {
        if (i < r)
            w[i] = std::sin((i + 0.5) * kEnginePi / (2.0 * r));
        else if (i < n - r)
            w[i] = 1.0;
        else
            w[i] = std::sin((n - i - 0.5) * kEnginePi / (2.0 * r));
    }
}

// Every failure after the release ends here: nothing of the half-built mode survives.
int fail_init(EngineState& engine, int status) {
    engine_release(engine);
    return status;
}

} // namespace

int engine_init(EngineState& engine, const ModeInfo& mode, EngineSide side) {
    engine_release(engine);
    engine.mode = &mode;
    set_quantiser_scales(engine, mode);
    if (!counts_within_limits(mode)) return fail_init(engine, KW_ERR_INVALID_ARGUMENT);
    if (!allocate_buffers_and_plans(engine, mode.variable_rate, side))
        return fail_init(engine, KW_ERR_NO_MEMORY);
    if (filters_design(engine, side) == 0) {
        // The design refuses a rate its taps were not made for; otherwise memory ran out.
        const bool filtered = mode.input_fir || mode.output_fir;
        const bool rate_refused = filtered && mode.sample_rate != kFilterRate;
        return fail_init(engine, rate_refused ? KW_ERR_INVALID_ARGUMENT : KW_ERR_NO_MEMORY);
    }
    build_window(engine);
    if (wants_decoder(side)) build_code_tables(engine);
    overlap_reset(engine);
    engine.kwe_previous_silent = 0;
    engine.ready = 1;
    return KW_OK;
}
