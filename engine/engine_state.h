// The transform engine state: the record one encoder or one decoder works on. engine_init
// configures it for one mode (geometry, coding parameters, buffers, FFT plans, bit channels,
// conditioning filters, window); engine_release takes it all down again.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <fftw3.h>

#include "engine/mode_table.h"

// Owning pointers for FFTW memory and plans. Resetting one frees it and leaves it null, so
// releasing twice is harmless.
struct FftwFree {
    void operator()(void* p) const noexcept { fftw_free(p); }
};
// FFTW's planner is not thread-safe, so plans are made and destroyed under one lock; running a
// plan needs none.
void destroy_fftw_plan(fftw_plan plan) noexcept;
struct FftwPlanDestroy {
    void operator()(fftw_plan p) const noexcept { destroy_fftw_plan(p); }
};
template <class T> using FftwArray = std::unique_ptr<T[], FftwFree>;
using FftwPlan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, FftwPlanDestroy>;
using ComplexArray = FftwArray<fftw_complex>;

// Allocates n zeroed elements with FFTW's SIMD alignment; null when the allocation fails.
template <class T> FftwArray<T> fftw_array(std::size_t n) {
    auto* p = static_cast<T*>(fftw_malloc(n * sizeof(T)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, n * sizeof(T));
    return FftwArray<T>(p);
}

// One of the two bit channels: channel 0 writes coded frames, channel 1 reads them.
struct BitChannel {
    int32_t id = 0;
    int32_t direction = 0; // 0 write, 1 read
    uint8_t* buffer = nullptr;
    int32_t capacity = 0; // bytes; 0 means closed
    int32_t bit_position = 0;
};

inline constexpr int32_t kBitWrite = 0;
inline constexpr int32_t kBitRead = 1;
inline constexpr int kMaxCodedItems = 128; // peaks, phased peaks and groups per frame
inline constexpr int kHrirMaxFrames = 1536;

struct EngineState {
    // Identity and mode switches
    int32_t sample_rate = 0;
    uint8_t ready = 0;
    char encoding_name[32] = {};
    int32_t low_rate_mode = 0;
    int32_t hq_mode = 0;
    int32_t spatial_mode = 0;
    uint8_t kwe_previous_silent = 0;

    // Frame geometry
    int32_t frame_length = 0;
    int32_t io_frame_length = 0;
    int32_t overlap = 0;
    int32_t fft_size = 0;
    int32_t half_fft_size = 0;
    int32_t spectrum_bins = 0;
    int32_t frame_bytes = 0;
    int32_t frame_header_bytes = 0;

    // Peak (sinusoid) coding parameters
    int32_t peak_count = 0;
    int32_t phased_peak_count = 0;
    int32_t peak_position_bits = 0;
    int32_t peak_amplitude_bits = 0;
    int32_t peak_phase_bits = 0;
    int32_t peak_delta_escape = 0;
    double peak_amplitude_scale = 0.0;
    double phase_scale = 0.0;
    int16_t phase_sign_mask = 0;
    int16_t phase_magnitude_mask = 0;
    double spectrum_gain = 0.0;
    int32_t local_maxima_only = 0;

    // Group coding parameters
    int32_t group_coding = 0;
    int32_t group_width = 0;
    int32_t group_count = 0;
    int32_t selected_group_count = 0;
    int32_t fixed_group_selection = 0;
    int32_t group_coding_scheme = 0;
    int32_t group_index_bits = 0;
    int32_t group_index_max = 0;
    int32_t group_magnitude_bits = 0;
    int16_t group_sign_mask = 0;
    int16_t group_magnitude_mask = 0;
    int32_t group_magnitude_max = 0;
    double group_magnitude_scale = 0.0;
    int32_t pair_offset_bits = 0;
    int32_t quad_offset_bits = 0;

    // Conditioning filters
    int32_t input_fir = 0;
    int32_t output_fir = 0;
    int32_t output_lowpass = 0;
    FftwArray<double> input_fir_taps;
    ComplexArray input_fir_response;
    ComplexArray input_fir_work;
    FftwPlan input_fir_plan;
    FftwArray<double> output_fir_taps;
    ComplexArray output_fir_response;
    ComplexArray output_fir_work;
    FftwPlan output_fir_plan;
    double lowpass_b0 = 0.0;
    double lowpass_a1 = 0.0;
    double lowpass_state = 0.0;

    // Spatial renderer (3D modes)
    FftwArray<double> hrir_samples;
    int32_t hrir_length = 0;
    FftwArray<double> hrir_taps;
    FftwPlan hrir_plan;
    ComplexArray hrir_response;
    ComplexArray spatial_work;

    // Working buffers
    FftwArray<double> window;
    FftwArray<double> analysis_overlap;
    FftwArray<double> synthesis_overlap;
    FftwArray<double> analysis_input;
    ComplexArray analysis_spectrum;
    ComplexArray synthesis_spectrum;
    FftwArray<double> synthesis_output;
    FftwArray<double> bin_magnitude;
    FftwArray<uint8_t> bin_used;
    FftwArray<uint8_t> bin_peak_mark;
    FftwArray<double> group_energy;
    FftwArray<uint8_t> group_selected;
    FftwArray<double> postfilter_buffer;
    FftwArray<double> kwe_saved_output;
    FftwArray<double> kwe_bin_values;
    FftwArray<uint8_t> kwe_bin_flags;

    // Core FFT plans: analysis_input -> analysis_spectrum, synthesis_spectrum -> synthesis_output
    FftwPlan forward_plan;
    FftwPlan inverse_plan;

    BitChannel bit_channels[2];

    // Encoder analysis results of the current frame
    double frame_energy = 0.0;
    double low_band_energy = 0.0;
    double high_band_energy = 0.0;
    int32_t peak_search_start = 0;
    int32_t peak_search_end = 0;
};

// The rounded pi every stage of the engine uses (and its double).
inline constexpr double kEnginePi = 3.141592654;
inline constexpr double kEngineTwoPi = 6.283185308;

// Plans of length n between the given arrays (FFTW_ESTIMATE); null when FFTW refuses.
FftwPlan make_r2c_plan(int32_t n, double* in, fftw_complex* out);
FftwPlan make_c2r_plan(int32_t n, fftw_complex* in, double* out);

// Configuration and teardown. engine_init returns KW_OK, or the kw_status of what failed; on
// failure nothing of the mode is left and ready stays 0.
int engine_init(EngineState& engine, const ModeInfo& mode);
void engine_release(EngineState& engine);
void overlap_reset(EngineState& engine);

// Bit channels: 0 on success, 1 when refused
int32_t bitchan_open(EngineState& engine, uint32_t channel, int32_t capacity, int32_t direction);
int32_t bitchan_close(EngineState& engine, uint32_t channel);
int32_t bitchan_attach(EngineState& engine, uint32_t channel, uint8_t* buffer);

// Conditioning filters (8 kHz modes). Both FIR responses come from the same taps.
inline constexpr std::size_t kFirTapCount = 156;
inline constexpr int32_t kFilterRate = 8000; // the only rate the taps and the low-pass are made for
extern const std::array<double, kFirTapCount> fir_taps;
int32_t filters_design(EngineState& engine);
void filters_release(EngineState& engine);
void filter_taps_release(EngineState& engine);
void lowpass_reset(EngineState& engine);

// Multiplies the spectrum bin by bin by a filter response. The spectrum is first saved to work
// (both hold spectrum_bins bins); DC and Nyquist end up zero, since the responses are only
// defined between them.
void multiply_spectrum(EngineState& engine, fftw_complex* spectrum, fftw_complex* work,
                       const fftw_complex* response);
