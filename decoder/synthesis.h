// Synthesis and post-filters: the decoded spectrum in the synthesis record back to 16-bit samples
// through the output FIR, the binaural filter (3D modes), the inverse FFT, windowed overlap-add
// and the low-pass. The KWE concealment replays saved frames through the same later stages.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/decoder_state.h"

// The decoded spectrum through to out; the transform output is kept for the mode's concealment.
void run_synthesis(DecoderState& engine, std::span<int16_t> out);
// The raw transform output of a frame (fft_size samples, which may be the synthesis output
// itself) through overlap-add, the low-pass where the mode has it and the conversion into out:
// the later stages a decoded and a concealed frame share.
void finish_frame(DecoderState& engine, const double* raw, std::span<int16_t> out);

// The stages, each on the mode's row and its own records.
void apply_output_fir(const Kernels& kernels, const ModeInfo& mode, const OutputFilters& filters,
                      Synthesis& synthesis);
// Windows raw, adds the previous tail into the frame's samples in the synthesis output and keeps
// the new tail.
void overlap_add(const Kernels& kernels, const ModeInfo& mode, Synthesis& synthesis,
                 const double* raw);
void apply_lowpass(const ModeInfo& mode, OutputFilters& filters, Synthesis& synthesis);
void store_pcm(const Kernels& kernels, const ModeInfo& mode, const Synthesis& synthesis,
               std::span<int16_t> out);
