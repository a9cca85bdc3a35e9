// The spatial renderer of the 3D modes: reads the head-related impulse response (a WAV file or
// samples in memory) and multiplies its spectrum into every decoded frame.
#pragma once

#include <cstdint>
#include <span>

#include "engine/shared_dsp.h"

// The most response samples that count: the longest transform of a 3D mode.
inline constexpr int kHrirMaxFrames = 1536;

// A 3D decoder's response: its samples only while its spectrum is prepared.
struct SpatialResponse {
    FftwArray<double> samples;
    int32_t length = 0;
    ComplexArray spectrum;
};

// Reads the left channel of a 16-bit PCM stereo WAV file at 48 kHz into destination (up to
// kHrirMaxFrames samples, the rest zero) and sets length to the frames read. KW_OK, or
// KW_ERR_HRIR_MISSING, _MALFORMED, _UNSUPPORTED or _UNREADABLE.
int hrir_load(const char* path, std::span<double, kHrirMaxFrames> destination, int32_t& length);

// Prepares the response spectrum of a 3D mode from a file or from samples (only the first
// kHrirMaxFrames count). KW_OK, a status of hrir_load, KW_ERR_HRIR_EMPTY for a response without a
// nonzero sample, or KW_ERR_NO_MEMORY; on failure nothing is left allocated.
int spatial_setup_from_file(const ModeInfo& mode, SpatialResponse& response, const char* path);
int spatial_setup_from_samples(const ModeInfo& mode, SpatialResponse& response,
                               std::span<const int16_t> samples);
// The same with the response's buffers taken from source (a carved block, after the decoder's
// own buffers); the time-domain ones are only used while the spectrum is prepared.
int spatial_setup_from_file(const ModeInfo& mode, SpatialResponse& response, const char* path,
                            BufferSource& source);
int spatial_setup_from_samples(const ModeInfo& mode, SpatialResponse& response,
                               std::span<const int16_t> samples, BufferSource& source);
// The bytes the response's buffers take when carved.
std::size_t spatial_buffer_bytes(const ModeInfo& mode);
// Takes the prepared spectrum back, untouched, from the place of source that
// spatial_setup_from_* carved it from, after the decoder was rebuilt in the same block.
void spatial_reattach(const ModeInfo& mode, SpatialResponse& response, BufferSource& source);
// Multiplies a decoded spectrum by the response, bin by bin (DC and Nyquist dropped).
void spatial_apply(const Kernels& kernels, const ModeInfo& mode, const SpatialResponse& response,
                   fftw_complex* spectrum);
void spatial_release(SpatialResponse& response);
