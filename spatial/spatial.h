// The spatial renderer of the 3D modes: reads the head-related impulse response (a WAV file or
// samples in memory) and multiplies its spectrum into every decoded frame.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/decoder_state.h"

// Reads the left channel of a 16-bit PCM stereo WAV file at 48 kHz into destination (up to
// kHrirMaxFrames samples, the rest zero) and sets length to the frames read. KW_OK, or
// KW_ERR_HRIR_MISSING, _MALFORMED, _UNSUPPORTED or _UNREADABLE.
int hrir_load(const char* path, std::span<double, kHrirMaxFrames> destination, int32_t& length);

// Prepares the response spectrum of a configured 3D engine from a file or from samples (only
// the first kHrirMaxFrames count). KW_OK, a status of hrir_load, KW_ERR_HRIR_EMPTY for a
// response without a nonzero sample, or KW_ERR_NO_MEMORY; on failure nothing is left allocated.
int spatial_setup_from_file(DecoderState& engine, const char* path);
int spatial_setup_from_samples(DecoderState& engine, std::span<const int16_t> response);
// The same with the response's buffers taken from source (a carved block, after the decoder's
// own buffers); the time-domain ones are only used while the spectrum is prepared.
int spatial_setup_from_file(DecoderState& engine, const char* path, BufferSource& source);
int spatial_setup_from_samples(DecoderState& engine, std::span<const int16_t> response,
                               BufferSource& source);
// The bytes the response's buffers take when carved.
std::size_t spatial_buffer_bytes(const ModeInfo& mode);
// Takes the prepared spectrum back, untouched, from the place of source that
// spatial_setup_from_* carved it from, after the decoder was rebuilt in the same block.
void spatial_reattach(DecoderState& engine, BufferSource& source);
void spatial_apply(DecoderState& engine);
void spatial_release(DecoderState& engine);
