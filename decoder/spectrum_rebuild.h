// The stages of the spectrum rebuild inside reconstruct_spectrum: the code lists read from the
// frame, the group bins, the peak placement and the energy normalisation of the HQ modes.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/decode_frame.h"
#include "decoder/field_reader.h"
#include "engine/engine_state.h"

// The codes of one frame, in stream order. The engine refuses any mode with more than
// kMaxCodedItems peaks or groups, so the lists never overflow. Each list is read only up to the
// count of codes the frame's reading wrote into it, so it starts uncleared.
struct CodeLists {
    std::array<uint32_t, kMaxCodedItems> positions;
    std::array<uint32_t, kMaxCodedItems> amplitudes;
    std::array<uint32_t, kMaxCodedItems> phases;
    std::array<uint32_t, kMaxCodedItems> groups;
};

// Reads the group list and the pair and quad records, writing each record's group value.
void rebuild_group_bins(EngineState& engine, FieldReader& fields, CodeLists& codes);
// Walks the position codes and writes every peak's bin; reads no bits.
void place_peaks(EngineState& engine, const CodeLists& codes);
// HQ modes: reads the energy words and scales the bands to the energies the encoder measured.
void normalise_energy(EngineState& engine, FieldReader& fields);
