// The transform engine state: the record one encoder or one decoder works on. engine_init
// configures it for one mode (buffers, FFT plans, conditioning filters, window); engine_release
// takes it all down again.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>

#include <fftw3.h>

#include "engine/frame_layout.h"
#include "engine/mode_table.h"

// Owning pointers for FFTW memory. Resetting one frees it and leaves it null, so releasing twice
// is harmless.
struct FftwFree {
    void operator()(void* p) const noexcept { fftw_free(p); }
};
template <class T> using FftwArray = std::unique_ptr<T[], FftwFree>;
using ComplexArray = FftwArray<fftw_complex>;

// Allocates n zeroed elements with FFTW's SIMD alignment; null when the allocation fails.
template <class T> FftwArray<T> fftw_array(std::size_t n) {
    auto* p = static_cast<T*>(fftw_malloc(n * sizeof(T)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, n * sizeof(T));
    return FftwArray<T>(p);
}

inline constexpr int kHrirMaxFrames = 1536;
// Codes below this have their decoded value in the decoder's per-mode tables.
inline constexpr std::size_t kCodeTableSize = 64;

// Encoder: the directions where the peak phase code steps up, at the angles code / scale for
// codes 1 to count (every step below pi), as made for one phase scale (see prepare_encoder),
// and a first guess of the code for each of 64 equal slices of a cheap monotonic stand-in for
// the angle. Empty, or made for another scale, it leaves every phase code to atan2.
struct PhaseSteps {
    double scale = 0.0;
    int32_t count = 0;
    std::array<double, 16> cos{}; // indexed by code; 0 unused
    std::array<double, 16> sin{};
    std::array<uint8_t, 64> guess{};
};

struct EngineState {
    // The mode's row of the mode table; null until the engine is configured.
    const ModeInfo* mode = nullptr;
    uint8_t ready = 0;
    uint8_t kwe_previous_silent = 0;

    // The quantiser scales of the mode, derived from its levels when it is configured.
    double peak_amplitude_scale = 0.0;
    double phase_scale = 0.0;
    double group_magnitude_scale = 0.0;

    // Conditioning filters
    ComplexArray input_fir_response;
    ComplexArray output_fir_response;
    double lowpass_b0 = 0.0;
    double lowpass_a1 = 0.0;
    double lowpass_state = 0.0;

    // Spatial renderer (3D modes): the samples only while the response is prepared
    FftwArray<double> hrir_samples;
    int32_t hrir_length = 0;
    ComplexArray hrir_response;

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
    FftwArray<double> kwe_saved_output;
    FftwArray<double> kwe_bin_values;
    FftwArray<uint8_t> kwe_bin_flags;

    // The process-wide plans of the mode's transform size (not owned; see shared_r2c_plan), run
    // on this engine's arrays: analysis_input -> analysis_spectrum (encoder) and
    // synthesis_spectrum -> synthesis_output (decoder).
    fftw_plan forward_plan = nullptr;
    fftw_plan inverse_plan = nullptr;

    // Decoder tables, built with the mode from the very expressions the decoder would otherwise
    // evaluate per item: the level of each peak amplitude code, cos and sin of the angle of each
    // phase code, and the level of each group magnitude code (without its sign flag).
    std::array<double, kCodeTableSize> peak_level_table{};
    std::array<double, kCodeTableSize> phase_cos_table{};
    std::array<double, kCodeTableSize> phase_sin_table{};
    std::array<double, kCodeTableSize> group_level_table{};

    // Encoder analysis results of the current frame
    double frame_energy = 0.0;
    double low_band_energy = 0.0;
    double high_band_energy = 0.0;

    // Encoder: the steps of the peak phase quantiser, made with the encoder object.
    PhaseSteps phase_steps;
};

// The rounded pi every stage of the engine uses (and its double).
inline constexpr double kEnginePi = 3.141592654;
inline constexpr double kEngineTwoPi = 6.283185308;

// The one FFTW_ESTIMATE plan of each length and direction in the process, made on first use
// under the planner lock and kept until exit; null when FFTW refuses. Every engine runs it on
// its own fftw_malloc'd arrays (fftw_execute_dft_r2c / _c2r), which have the alignment the plan
// was made for, so one plan serves any number of engines on any threads.
fftw_plan shared_r2c_plan(int32_t n);
fftw_plan shared_c2r_plan(int32_t n);

// Which half of the codec an engine serves: an encoder object needs only the analysis side, a
// decoder object only the synthesis side; the engine tests configure both.
enum class EngineSide { encoder, decoder, both };

// The value a received code stands for under the engine's quantiser constants (the group level
// without its sign flag), and the tables of them for codes below kCodeTableSize.
double peak_code_level(const EngineState& engine, uint32_t code);
double phase_code_angle(const EngineState& engine, uint32_t code);
double group_code_level(const EngineState& engine, uint32_t magnitude);
void build_code_tables(EngineState& engine);

// Configuration and teardown. engine_init returns KW_OK, or the kw_status of what failed; on
// failure nothing of the mode is left and ready stays 0.
int engine_init(EngineState& engine, const ModeInfo& mode, EngineSide side = EngineSide::both);
void engine_release(EngineState& engine);
void overlap_reset(EngineState& engine);

// Conditioning filters (8 kHz modes). Both FIR responses come from the same taps.
inline constexpr std::size_t kFirTapCount = 156;
inline constexpr int32_t kFilterRate = 8000; // the only rate the taps and the low-pass are made for
extern const std::array<double, kFirTapCount> fir_taps;
// The FIR responses are made for the sides the engine serves: the input FIR for the encoder,
// the output FIR for the decoder.
int32_t filters_design(EngineState& engine, EngineSide side = EngineSide::both);
void filters_release(EngineState& engine);
void lowpass_reset(EngineState& engine);

// Multiplies the spectrum bin by bin by a filter response, in place (bins 0 to half); DC and
// Nyquist end up zero, since the responses are only defined between them.
void multiply_spectrum(fftw_complex* spectrum, const fftw_complex* response, int32_t half);
