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

#include <fftw3.h>

#include "engine/frame_layout.h"
#include "engine/kernels.h"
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

// The rounded pi every stage of the engine uses (and its double).
inline constexpr double kEnginePi = 3.141592654;
inline constexpr double kEngineTwoPi = 6.283185308;

// The one FFTW_ESTIMATE plan of each length and direction in the process, made on first use
// under the planner lock and kept until exit; null when FFTW refuses. Every object runs it on
// its own fftw_malloc'd arrays (fftw_execute_dft_r2c / _c2r), which have the alignment the plan
// was made for, so one plan serves any number of objects on any threads.
fftw_plan shared_r2c_plan(int32_t n);
fftw_plan shared_c2r_plan(int32_t n);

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

// Sine ramps of length overlap around a flat middle (fft_size samples); the squared ramps of two
// neighbouring frames add up to one. Null when memory runs out.
FftwArray<double> make_window(const ModeInfo& mode);

// Conditioning filters (8 kHz modes). Both FIR responses come from the same taps.
inline constexpr std::size_t kFirTapCount = 156;
inline constexpr int32_t kFilterRate = 8000; // the only rate the taps and the low-pass are made for
extern const std::array<double, kFirTapCount> fir_taps;
// The FIR's response at the mode's transform length (spectrum_bins bins); null for a rate the
// taps were not made for, or when memory or the plan is refused.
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
void multiply_spectrum(const KernelSet& kernels, fftw_complex* spectrum,
                       const fftw_complex* response, int32_t half);
