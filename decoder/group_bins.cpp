// Group bins: the coded groups of the frame (read from the stream, or the fixed first groups of
// the 48 kHz HQ modes), then one record per pair or quad of their bins, each putting a coarse
// magnitude with a phase sign on the one bin its offset picks.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "decoder/spectrum_rebuild.h"

namespace {

// The 48 kHz HQ modes code their first ten groups by pairs and the rest by quads.
constexpr std::size_t kHqPairGroups = 10;

bool splits_pairs_and_quads(EngineState& engine) {
    return engine.hq_mode == 1 && engine.sample_rate == 48000;
}

// Group value of magnitude code m: a level on the imaginary axis, negative with the sign flag.
void set_group_value(EngineState& engine, int32_t bin, uint32_t m) {
    const bool negative = (m & static_cast<uint32_t>(engine.group_sign_mask)) != 0;
    if (negative) m &= static_cast<uint32_t>(engine.group_magnitude_mask);
    const double level =
        m < kCodeTableSize ? engine.group_level_table[m] : group_code_level(engine, m);
    engine.synthesis_spectrum[bin][0] = 0.0;
    engine.synthesis_spectrum[bin][1] = (negative ? -level : level) * engine.spectrum_gain;
}

// Reads the records of one group, `stride` bins apart, and sets the picked bins. A group number
// of group_count or more comes only from a corrupt frame: its bins would lie at or past the top
// of the spectrum, so its records are read (the later fields stay aligned) but write nothing.
void read_group_records(EngineState& engine, FieldReader& fields, uint32_t group, int32_t stride,
                        int32_t offset_bits) {
    const bool in_spectrum = group < static_cast<uint32_t>(std::max(engine.group_count, 0));
    const int64_t lo = int64_t{group} * engine.group_width;
    const int64_t hi = lo + engine.group_width;
    for (int64_t i = lo; i + stride - 1 < hi; i += stride) {
        const uint32_t offset = fields.read(offset_bits);
        const uint32_t magnitude = fields.read(engine.group_magnitude_bits);
        if (in_spectrum) set_group_value(engine, static_cast<int32_t>(i + offset), magnitude);
    }
}

void read_group_list(EngineState& engine, FieldReader& fields, CodeLists& codes,
                     std::size_t count) {
    for (std::size_t g = 0; g < count; ++g) {
        codes.groups[g] = engine.fixed_group_selection == 1 ? static_cast<uint32_t>(g)
                                                            : fields.read(engine.group_index_bits);
    }
}

} // namespace

void rebuild_group_bins(EngineState& engine, FieldReader& fields, CodeLists& codes) {
    const std::size_t count = static_cast<std::size_t>(
        std::clamp<int32_t>(engine.selected_group_count, 0, kMaxCodedItems));
    read_group_list(engine, fields, codes, count);

    const int32_t scheme = engine.group_coding_scheme;
    if (scheme == 1 || scheme == 5) {
        const std::size_t pair_groups =
            splits_pairs_and_quads(engine) ? std::min(kHqPairGroups, count) : count;
        for (std::size_t g = 0; g < pair_groups; ++g) {
            read_group_records(engine, fields, codes.groups[g], 2, engine.pair_offset_bits);
        }
    }
    if (scheme == 2 || scheme == 5) {
        const std::size_t first =
            splits_pairs_and_quads(engine) ? std::min(kHqPairGroups, count) : 0;
        for (std::size_t g = first; g < count; ++g) {
            read_group_records(engine, fields, codes.groups[g], 4, engine.quad_offset_bits);
        }
    }
}
