// The stages of the spectrum rebuild inside reconstruct_spectrum, on the fields get_frame read
// from the frame: the group bins, the peak placement and the energy normalisation.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decode_frame.h"
#include "engine/engine_state.h"

// Writes each group record's value into its bin.
void rebuild_group_bins(EngineState& engine, const FrameFields& fields);
// Walks the position codes and writes every peak's bin.
void place_peaks(EngineState& engine, const FrameFields& fields);
// Modes with energy words: scales the bands to the energies the encoder measured.
void normalise_energy(EngineState& engine, const FrameFields& fields);
