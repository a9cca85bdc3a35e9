// Synthesis and post-filters: the decoded spectrum in synthesis_spectrum back to 16-bit samples
// through the output FIR, the binaural filter (3D modes), the inverse FFT, windowed overlap-add
// and the low-pass. The KWE concealment replays saved frames through the same later stages.
#pragma once

#include <cstdint>
#include <span>

#include "engine/engine_state.h"

void run_synthesis(EngineState& engine, int kwe_call, std::span<int16_t> out);
void apply_output_fir(EngineState& engine);
void overlap_add(EngineState& engine);
void apply_lowpass(EngineState& engine);
void store_pcm(EngineState& engine, std::span<int16_t> out);
