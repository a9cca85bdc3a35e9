// Per-mode configuration of the transform engine: recognises the mode from its encoding name,
// derives the frame geometry and coding parameters, allocates every buffer and FFT plan, opens
// the bit channels, has the filters (and the HRIR) prepared and builds the window.
#include "engine/engine_state.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include <pj/errno.h>

#include "spatial/spatial.h"

EngineState engine;

namespace {

// Step 1: the names that set a mode switch; any other name leaves the rate to decide.
struct NamedMode {
    const char* name;
    int32_t low_rate;
    bool variable_rate;
    int32_t hq;
    int32_t spatial;
};
constexpr NamedMode kNamedModes[] = {
    {"kwev6", 1, true, 0, 0},      {"kwav6", 1, false, 0, 0},     {"kwa16v6hq", 0, false, 1, 0},
    {"kwa48v6hq", 0, false, 1, 0}, {"kwa48v63d", 0, false, 0, 1}, {"kwa48v6hq3d", 0, false, 1, 1},
};

// Returns whether the name is the variable-rate (KWE) one; sets the mode switches.
bool recognise_mode(const char* encoding_name) {
    std::memset(engine.encoding_name, 0, sizeof engine.encoding_name);
    std::strncpy(engine.encoding_name, encoding_name, sizeof engine.encoding_name - 1);
    engine.low_rate_mode = 0;
    engine.hq_mode = 0;
    engine.spatial_mode = 0;
    for (const NamedMode& mode : kNamedModes) {
        if (strcasecmp(engine.encoding_name, mode.name) == 0) {
            engine.low_rate_mode = mode.low_rate;
            engine.hq_mode = mode.hq;
            engine.spatial_mode = mode.spatial;
            return mode.variable_rate;
        }
    }
    return false;
}

// Step 2: set before the previous configuration is released.
void set_scheme_and_filter_switches() {
    const bool narrowband = engine.sample_rate == 8000;
    if (engine.hq_mode != 0) {
        const bool wideband_hq = engine.sample_rate == 48000;
        engine.group_coding_scheme = wideband_hq ? 5 : 1;
        engine.fixed_group_selection = wideband_hq ? 1 : 0;
    } else {
        engine.fixed_group_selection = 0;
        engine.group_coding_scheme = narrowband ? 1 : 2;
    }
    engine.group_magnitude_max = (engine.low_rate_mode == 0 && narrowband) ? 15 : 3;
    engine.pair_offset_bits = 1;
    engine.quad_offset_bits = 2;

    const bool low_rate = engine.low_rate_mode != 0;
    const bool plain_narrowband = !low_rate && engine.hq_mode == 0 && narrowband;
    engine.input_fir = (low_rate || plain_narrowband) ? 1 : 0;
    engine.output_fir = plain_narrowband ? 1 : 0;
    engine.output_lowpass = low_rate ? 1 : 0;
    engine.local_maxima_only = (low_rate || plain_narrowband) ? 1 : 0;
}

// Step 4: false for a rate no mode supports.
bool set_geometry(bool variable_rate) {
    const bool hq = engine.hq_mode != 0;
    const bool spatial = engine.spatial_mode != 0;
    if (engine.low_rate_mode != 0) {
        engine.group_coding = 0;
        engine.group_width = 2;
        engine.selected_group_count = 0;
        engine.frame_length = engine.io_frame_length = 320;
        engine.overlap = 320;
        engine.peak_count = 16;
        engine.phased_peak_count = 0;
        engine.peak_delta_escape = 15;
        engine.frame_bytes = variable_rate ? 15 : 14;
        engine.frame_header_bytes = variable_rate ? 1 : 0;
        return true;
    }
    engine.group_coding = 1;
    switch (engine.sample_rate) {
    case 8000:
        engine.group_width = 4;
        engine.selected_group_count = 4;
        engine.frame_length = 256;
        engine.overlap = 128;
        engine.frame_bytes = 24;
        engine.peak_count = 10;
        engine.peak_delta_escape = 15;
        break;
    case 16000:
        engine.group_width = 8;
        engine.frame_length = 512;
        engine.peak_delta_escape = 7;
        engine.selected_group_count = hq ? 16 : 10;
        engine.overlap = hq ? 48 : 256;
        engine.frame_bytes = hq ? 129 : 73;
        engine.peak_count = hq ? 46 : 30;
        break;
    case 32000:
        engine.group_width = 16;
        engine.selected_group_count = 10;
        engine.frame_length = 1024;
        engine.overlap = 512;
        engine.frame_bytes = 96;
        engine.peak_count = 36;
        engine.peak_delta_escape = 7;
        break;
    case 48000:
        engine.group_width = 16;
        engine.frame_length = 1536;
        engine.peak_delta_escape = 7;
        engine.selected_group_count = hq ? 41 : 10;
        engine.frame_bytes = hq ? 256 : 96;
        engine.peak_count = hq ? 72 : 36;
        engine.overlap = spatial ? 1536 : (hq ? 144 : 768);
        break;
    default:
        return false;
    }
    engine.io_frame_length = engine.frame_length;
    engine.phased_peak_count = engine.peak_count;
    engine.frame_header_bytes = 0;
    if (hq) engine.peak_delta_escape -= 1;
    return true;
}

// Step 5: the narrowband set for the low-rate modes and 8000 Hz, the wideband set otherwise.
void set_quantiser_constants() {
    const double full_scale_decades = std::log10(32767.0);
    const bool narrowband = engine.low_rate_mode != 0 || engine.sample_rate == 8000;
    engine.group_index_bits = 6;
    engine.group_index_max = 63;
    if (narrowband) {
        engine.peak_position_bits = 4;
        engine.peak_amplitude_bits = engine.low_rate_mode != 0 ? 3 : 4;
        engine.peak_phase_bits = 4;
        engine.peak_amplitude_scale = 15.0 / full_scale_decades;
        engine.phase_scale = 7.0 / kEnginePi;
        engine.phase_sign_mask = 8;
        engine.phase_magnitude_mask = 7;
        engine.spectrum_gain = 2.0;
        engine.group_magnitude_bits = 5;
        engine.group_sign_mask = 16;
        engine.group_magnitude_mask = 15;
        engine.group_magnitude_scale = 15.0 / full_scale_decades;
    } else {
        engine.peak_position_bits = 3;
        engine.peak_amplitude_bits = 6;
        engine.peak_phase_bits = 5;
        engine.peak_amplitude_scale = 63.0 / full_scale_decades;
        engine.phase_scale = 15.0 / kEnginePi;
        engine.phase_sign_mask = 16;
        engine.phase_magnitude_mask = 15;
        engine.spectrum_gain = 1.0;
        engine.group_magnitude_bits = 3;
        engine.group_sign_mask = 4;
        engine.group_magnitude_mask = 3;
        engine.group_magnitude_scale = 7.0 / full_scale_decades;
    }
}

// Step 6: derived sizes; false when a count exceeds what a frame can code.
bool derive_sizes_within_limits() {
    engine.fft_size = engine.frame_length + engine.overlap;
    engine.half_fft_size = engine.fft_size / 2;
    engine.spectrum_bins = engine.half_fft_size + 1;
    if (engine.group_coding != 0) {
        engine.group_count = engine.half_fft_size / engine.group_width;
        if (engine.group_count > kMaxCodedItems) return false;
        if (engine.selected_group_count > engine.group_count) return false;
    }
    return engine.peak_count <= kMaxCodedItems && engine.phased_peak_count <= kMaxCodedItems &&
           engine.phased_peak_count <= engine.peak_count;
}

// Step 7: every buffer and both core plans of the mode, all zeroed; false when any is missing.
bool allocate_buffers_and_plans(bool variable_rate) {
    const auto n = static_cast<std::size_t>(engine.fft_size);
    const auto bins = static_cast<std::size_t>(engine.spectrum_bins);
    const auto overlap = static_cast<std::size_t>(engine.overlap);
    if (variable_rate) {
        engine.kwe_saved_output = fftw_array<double>(n);
        engine.kwe_bin_values = fftw_array<double>(bins);
        engine.kwe_bin_flags = fftw_array<uint8_t>(bins);
        if (!engine.kwe_saved_output || !engine.kwe_bin_values || !engine.kwe_bin_flags)
            return false;
    }
    engine.window = fftw_array<double>(n);
    engine.analysis_overlap = fftw_array<double>(overlap);
    engine.synthesis_overlap = fftw_array<double>(overlap);
    if (!engine.window || !engine.analysis_overlap || !engine.synthesis_overlap) return false;
    if (engine.output_lowpass != 0) {
        engine.postfilter_buffer =
            fftw_array<double>(static_cast<std::size_t>(engine.frame_length));
        if (!engine.postfilter_buffer) return false;
    }
    engine.analysis_input = fftw_array<double>(n);
    engine.synthesis_output = fftw_array<double>(n);
    engine.analysis_spectrum = fftw_array<fftw_complex>(bins);
    engine.synthesis_spectrum = fftw_array<fftw_complex>(bins);
    if (!engine.analysis_input || !engine.synthesis_output || !engine.analysis_spectrum ||
        !engine.synthesis_spectrum)
        return false;
    engine.forward_plan.reset(fftw_plan_dft_r2c_1d(engine.fft_size, engine.analysis_input.get(),
                                                   engine.analysis_spectrum.get(), FFTW_ESTIMATE));
    if (!engine.forward_plan) return false;
    engine.inverse_plan.reset(fftw_plan_dft_c2r_1d(engine.fft_size, engine.synthesis_spectrum.get(),
                                                   engine.synthesis_output.get(), FFTW_ESTIMATE));
    if (!engine.inverse_plan) return false;
    engine.bin_magnitude = fftw_array<double>(bins);
    engine.bin_used = fftw_array<uint8_t>(bins);
    engine.bin_peak_mark = fftw_array<uint8_t>(bins);
    if (!engine.bin_magnitude || !engine.bin_used || !engine.bin_peak_mark) return false;
    if (engine.group_coding != 0) {
        const auto groups = static_cast<std::size_t>(engine.group_count);
        engine.group_energy = fftw_array<double>(groups);
        engine.group_selected = fftw_array<uint8_t>(groups);
        if (!engine.group_energy || !engine.group_selected) return false;
    }
    return true;
}

// Step 8: both channels hold up to 1.375 bytes per peak, truncated.
bool open_bit_channels() {
    const auto capacity = static_cast<int32_t>(engine.peak_count * 1.375);
    if (bitchan_open(0, capacity, kBitWrite) != 0) return false;
    return bitchan_open(1, capacity, kBitRead) == 0;
}

// Step 11: sine ramps of length overlap around a flat middle; the squared ramps of two
// neighbouring frames add up to one.
void build_window() {
    const int32_t n = engine.fft_size;
    const int32_t r = engine.overlap;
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
void fail_init(pj_status_t status) {
    engine_release();
    engine.init_status = status;
}

} // namespace

void engine_init(int32_t sample_rate, const char* encoding_name, pj_pool_t* pool) {
    engine.ready = 0;
    engine.init_status = PJ_SUCCESS;
    engine.sample_rate = sample_rate;
    engine.pool = pool;

    const bool variable_rate = recognise_mode(encoding_name);
    set_scheme_and_filter_switches();
    engine_release();

    if (!set_geometry(variable_rate)) {
        engine.init_status = PJ_EINVAL;
        return;
    }
    set_quantiser_constants();
    if (!derive_sizes_within_limits()) return fail_init(PJ_EINVAL);
    if (!allocate_buffers_and_plans(variable_rate)) return fail_init(PJ_ENOMEM);
    if (!open_bit_channels()) return fail_init(PJ_EINVAL);
    if (filters_design() == 0) {
        // The design leaves PJ_EINVAL for a rate it cannot serve, PJ_ENOMEM otherwise.
        return fail_init(engine.init_status != PJ_SUCCESS ? engine.init_status : PJ_ENOMEM);
    }
    if (engine.spatial_mode != 0 && spatial_setup() == 0) {
        // The renderer says why (a missing or unreadable hrir.wav, memory); keep its reason.
        return fail_init(engine.init_status != PJ_SUCCESS ? engine.init_status : PJ_ENOTFOUND);
    }
    build_window();
    overlap_reset();
    engine.kwe_previous_silent = 0;
    engine.ready = 1;
}
