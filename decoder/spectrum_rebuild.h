// The stages of the spectrum rebuild inside reconstruct_spectrum, on the fields get_frame read
// from the frame: the group bins, the peak placement and the energy normalisation. Each takes the
// mode's row, the code values made with it and the frame's fields, and writes the synthesis
// spectrum.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"

// Writes each group record's value into its bin.
void rebuild_group_bins(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                        const FrameFields& fields, Synthesis& synthesis);
// Walks the position codes and writes every peak's bin.
void place_peaks(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                 const FrameFields& fields, Synthesis& synthesis);
// Modes with energy words: scales the bands to the energies the encoder measured.
void normalise_energy(const ModeInfo& mode, const FrameFields& fields, Synthesis& synthesis);
