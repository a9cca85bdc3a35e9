// The stages of the spectrum rebuild inside reconstruct_spectrum, on the fields get_frame read
// from the frame: the group bins, the peak placement and the energy normalisation.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"

// Writes each group record's value into its bin.
void rebuild_group_bins(DecoderState& engine, const FrameFields& fields);
// Walks the position codes and writes every peak's bin.
void place_peaks(DecoderState& engine, const FrameFields& fields);
// Modes with energy words: scales the bands to the energies the encoder measured.
void normalise_energy(DecoderState& engine, const FrameFields& fields);
