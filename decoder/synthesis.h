// Synthesis and post-filters: the decoded spectrum in the synthesis record back to 16-bit samples
// through the output FIR, the binaural filter (3D modes), the inverse FFT, windowed overlap-add
// and the low-pass. The KWE concealment replays saved frames through the same later stages.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/decoder_state.h"

// The decoded spectrum through to out; the transform output is kept for the mode's concealment.
void run_synthesis(DecoderState& engine, std::span<int16_t> out);
void apply_output_fir(DecoderState& engine);
// Windows the raw transform output (fft_size samples, which may be the synthesis output itself),
// adds the previous tail into the frame's samples in the synthesis output and keeps the new tail.
void overlap_add(DecoderState& engine, const double* raw);
void apply_lowpass(DecoderState& engine);
void store_pcm(DecoderState& engine, std::span<int16_t> out);
