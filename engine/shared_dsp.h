// What the encoder and the decoder share: owning FFTW arrays, the process-wide transform plans,
// the engine's rounded pi, the quantiser scales of a mode and the values its codes stand for, the
// window, the conditioning filters' design and the bin-by-bin filtering of a spectrum. Each
// side's own state is in encoder/encoder_state.h and decoder/decoder_state.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <fftw3.h>

#include "engine/buffer_source.h"
#include "engine/frame_layout.h"
#include "engine/kernels.h"
#include "engine/mode_table.h"

// Codes below this have their decoded value in the decoder's per-mode tables.
inline constexpr std::size_t kCodeTableSize = 64;

// The rounded pi of the codec's formulas (the window, the phase scale, the low-pass, the
// concealment's nominal phase steps) and its double. The phase quantiser's table of steps is
// bounded by the true pi instead, the end of the range of the std::atan2 it stands in for.
inline constexpr double kEnginePi = 3.141592654;
inline constexpr double kEngineTwoPi = 6.283185308;

// The one FFTW_ESTIMATE plan of each length and direction in the process, made on first use
// under the planner lock and kept until exit; null when FFTW refuses. Every object runs it on
// its own fftw_malloc'd arrays (fftw_execute_dft_r2c / _c2r), which have the alignment the plan
// was made for, so one plan serves any number of objects on any threads.
fftw_plan shared_r2c_plan(int32_t n);
fftw_plan shared_c2r_plan(int32_t n);
// The codec objects alive hold the plans: while any is counted, release_shared_plans refuses.
void shared_plans_add_user();
void shared_plans_remove_user();
// Destroys every shared plan (false, and nothing done, while an object is counted); plans are
// made again on demand. The host may then call fftw_cleanup().
bool release_shared_plans();
// The lock around every FFTW planner call of the library, for a host's own planner calls.
std::mutex& fft_planner_lock();

// The quantiser scales of a mode, derived from its levels once per object: the logarithmic ones
// from log10(32767) at run time.
struct CodeScales {
    double peak_amplitude = 0.0; // levels / log10(32767)
    double phase = 0.0;          // levels / pi
    double group_magnitude = 0.0;
};
CodeScales code_scales(const ModeInfo& mode);

// The value a received code stands for under the mode's quantiser (the group level without its
// sign flag).
double peak_code_level(const ModeInfo& mode, const CodeScales& scales, uint32_t code);
double phase_code_angle(const ModeInfo& mode, const CodeScales& scales, uint32_t code);
double group_code_level(const CodeScales& scales, uint32_t magnitude);

// Sine ramps of length overlap around a flat middle (fft_size samples, written to window); the
// squared ramps of two neighbouring frames add up to one.
void fill_window(const ModeInfo& mode, double* window);

// Conditioning filters (8 kHz modes). Both FIR responses come from the same taps.
inline constexpr std::size_t kFirTapCount = 156;
inline constexpr int32_t kFilterRate = 8000; // the only rate the taps and the low-pass are made for
extern const std::array<double, kFirTapCount> fir_taps;
// The FIR's response at the mode's transform length, written to response (spectrum_bins bins);
// scratch (fft_size samples) holds the padded taps during the design and is zero again after it.
// False for a rate the taps were not made for, or when the plan is refused.
bool design_fir(const ModeInfo& mode, fftw_complex* response, double* scratch);
// The same into buffers of its own; null on failure.
ComplexArray design_fir(const ModeInfo& mode);
// The coefficients of the 3 kHz one-pole low-pass at the mode's rate.
struct LowpassCoefficients {
    double b0 = 0.0;
    double a1 = 0.0;
};
LowpassCoefficients design_lowpass(const ModeInfo& mode);
// The status of a failed filter design: the rate refused, or memory.
int filter_design_status(const ModeInfo& mode);

// Multiplies the spectrum bin by bin by a filter response, in place (bins 0 to half); DC and
// Nyquist end up zero, since the responses are only defined between them.
void multiply_spectrum(const Kernels& kernels, fftw_complex* spectrum, const fftw_complex* response,
                       int32_t half);
