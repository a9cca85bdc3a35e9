// The layout of a coded frame, for every mode, in one place: the fields in the order they travel,
// their widths (from the mode's row), and put_frame and get_frame, which write and read exactly
// that layout. The encoder, the decoder and the tests all go through them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/mode_table.h"

// The most peaks, phased peaks and group list entries a frame may code; the configuration
// refuses any mode with more.
inline constexpr int kMaxCodedItems = 128;
// The most group records (pairs and quads) a frame may code.
inline constexpr int kMaxGroupRecords = 256;

// A group record picks one bin of a pair (1 offset bit) or of a quad (2 offset bits).
inline constexpr int32_t kPairOffsetBits = 1;
inline constexpr int32_t kQuadOffsetBits = 2;

// The energy words of EnergyWords::whole_and_two_bands: bins 1..191 and 192..639.
inline constexpr int32_t kLowBandEnd = 192;
inline constexpr int32_t kHighBandEnd = 640;
// An energy word is 32 bits, sent most significant byte first.
inline constexpr int32_t kEnergyWordBits = 32;
inline constexpr int kMaxEnergyWords = 3;

// One record of a pair or a quad: which of its bins is coded, and that bin's magnitude code
// (with its sign flag).
struct GroupRecord {
    uint32_t offset;
    uint32_t magnitude;
    friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};

// The fields of one frame. Only the counts the mode's shape gives are written or read; value-
// initialise it (FrameFields{}) for zeros in the rest.
struct FrameFields {
    std::array<uint32_t, kMaxCodedItems> positions;    // run-coded peak positions
    std::array<uint32_t, kMaxCodedItems> amplitudes;   // one per position item
    std::array<uint32_t, kMaxCodedItems> phases;       // the first phased_peaks items
    std::array<uint32_t, kMaxCodedItems> groups;       // the group list
    std::array<GroupRecord, kMaxGroupRecords> records; // pair records, then quad records
    std::array<uint32_t, kMaxEnergyWords> energies;
};

// How many fields of each kind a mode's frame holds.
struct FrameShape {
    int32_t peaks = 0;
    int32_t phased_peaks = 0;
    int32_t group_list = 0;    // entries of the group list
    int32_t group_numbers = 0; // of them sent (none with a fixed selection)
    int32_t pair_groups = 0;   // the first list entries coded by pairs; the rest by quads
    int32_t pair_records = 0;
    int32_t quad_records = 0;
    int32_t energy_words = 0;
};

constexpr FrameShape frame_shape(const ModeInfo& mode) {
    FrameShape shape;
    shape.peaks = mode.peak_count;
    shape.phased_peaks = mode.phased_peak_count;
    if (mode.group_coding()) {
        shape.group_list = mode.selected_group_count;
        if (mode.group_selection == GroupSelection::strongest)
            shape.group_numbers = mode.selected_group_count;
        shape.pair_groups =
            mode.pair_groups < shape.group_list ? mode.pair_groups : shape.group_list;
        shape.pair_records = shape.pair_groups * (mode.group_width / 2);
        shape.quad_records = (shape.group_list - shape.pair_groups) * (mode.group_width / 4);
    }
    shape.energy_words = mode.energy_words == EnergyWords::whole_and_two_bands ? 3
                         : mode.energy_words == EnergyWords::whole_band        ? 1
                                                                               : 0;
    return shape;
}

// The bits of a mode's frame after the header byte.
constexpr int32_t frame_bits(const ModeInfo& mode) {
    const FrameShape shape = frame_shape(mode);
    const QuantiserSet& q = *mode.quantiser;
    return shape.peaks * (q.peak_position_bits + mode.peak_amplitude_bits) +
           shape.phased_peaks * q.peak_phase_bits + shape.group_numbers * q.group_index_bits +
           shape.pair_records * (kPairOffsetBits + q.group_magnitude_bits) +
           shape.quad_records * (kQuadOffsetBits + q.group_magnitude_bits) +
           shape.energy_words * kEnergyWordBits;
}

// Every mode's fields fill its payload to within its last byte, and fit the fields' arrays.
static_assert([] {
    for (const ModeInfo& mode : kModeTable) {
        const FrameShape shape = frame_shape(mode);
        const int32_t bits = frame_bits(mode);
        if (bits > 8 * mode.payload_bytes() || bits <= 8 * (mode.payload_bytes() - 1)) return false;
        if (shape.peaks > kMaxCodedItems || shape.group_list > kMaxCodedItems) return false;
        if (shape.pair_records + shape.quad_records > kMaxGroupRecords) return false;
        // A record's offset and magnitude are read as one field of at most 32 bits.
        if (kQuadOffsetBits + mode.quantiser->group_magnitude_bits > 32) return false;
    }
    return true;
}());

// False when a count of the mode exceeds what a frame can code (rows made for tests may).
bool counts_within_limits(const ModeInfo& mode);

// Writes the mode's fields into payload (at least payload_bytes() bytes, not counting the KWE
// header byte), clearing what lies after the last field. False, writing nothing, when payload is
// too short.
bool put_frame(const ModeInfo& mode, const FrameFields& fields, std::span<uint8_t> payload);

// Reads the mode's fields from payload; bits past its end read as zero. With a fixed selection the
// group list is the first groups in order, as the encoder codes it.
void get_frame(const ModeInfo& mode, std::span<const uint8_t> payload, FrameFields& fields);
