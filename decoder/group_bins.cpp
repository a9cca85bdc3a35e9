// Group bins: the coded groups of the frame (read from the stream, or the fixed first groups of
// the modes with a fixed selection), then one record per pair or quad of their bins, each putting a
// coarse magnitude with a phase sign on the one bin its offset picks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>

#include "decoder/spectrum_rebuild.h"
#include "engine/frame_layout.h"

namespace {

// What a group value needs from the engine, fetched once per frame rather than per record.
struct GroupValueCoding {
    uint32_t sign_mask;
    uint32_t magnitude_mask;
    int32_t magnitude_bits;
    double gain;
    fftw_complex* spectrum;
};

GroupValueCoding group_value_coding(EngineState& engine) {
    return {static_cast<uint32_t>(engine.mode->quantiser->group_sign_mask),
            static_cast<uint32_t>(engine.mode->quantiser->group_magnitude_mask),
            engine.mode->quantiser->group_magnitude_bits, engine.mode->quantiser->spectrum_gain,
            engine.synthesis_spectrum.get()};
}

// Group value of magnitude code m: a level on the imaginary axis, negative with the sign flag.
void set_group_value(const EngineState& engine, const GroupValueCoding& coding, int64_t bin,
                     uint32_t m) {
    const bool negative = (m & coding.sign_mask) != 0;
    if (negative) m &= coding.magnitude_mask;
    const double level =
        m < kCodeTableSize ? engine.group_level_table[m] : group_code_level(engine, m);
    // The sign flag flips the sign bit of the level, which is what negating it does; done on the
    // bits, as the flag is as good as random and a branch on it would mostly be mispredicted.
    const double signed_level =
        std::bit_cast<double>(std::bit_cast<uint64_t>(level) ^ (uint64_t{negative} << 63));
    coding.spectrum[bin][0] = 0.0;
    coding.spectrum[bin][1] = signed_level * coding.gain;
}

// A record: the offset of the picked bin, then its magnitude code. The two fields follow each
// other in the stream, so with the widths of every mode they are read as one field and split.
class RecordLayout {
  public:
    RecordLayout(int32_t offset_bits, int32_t magnitude_bits)
        : offset_bits_(offset_bits), magnitude_bits_(magnitude_bits),
          one_field_(offset_bits >= 1 && magnitude_bits >= 1 && offset_bits + magnitude_bits <= 32),
          magnitude_mask_(one_field_ ? (uint32_t{1} << magnitude_bits) - 1 : 0) {}

    std::pair<uint32_t, uint32_t> read(FieldCursor& cursor) const {
        if (!one_field_) {
            const uint32_t offset = cursor.read(offset_bits_);
            return {offset, cursor.read(magnitude_bits_)};
        }
        return split(cursor.read(record_bits()));
    }

    // Whether `records` records, read as single fields, fit in the window of one reload.
    bool fit_one_reload(int64_t records) const {
        return one_field_ && records * record_bits() <= FieldCursor::kSureBits;
    }

    // The next record, when a reload has made it ready.
    std::pair<uint32_t, uint32_t> take_sure(FieldCursor& cursor) const {
        return split(cursor.take_sure(record_bits()));
    }

  private:
    int32_t record_bits() const { return offset_bits_ + magnitude_bits_; }
    std::pair<uint32_t, uint32_t> split(uint32_t record) const {
        return {record >> magnitude_bits_, record & magnitude_mask_};
    }

    int32_t offset_bits_;
    int32_t magnitude_bits_;
    bool one_field_;
    uint32_t magnitude_mask_;
};

// Reads the records of one group, `stride` bins apart, and sets the picked bins. A group number
// of group_count or more comes only from a corrupt frame: its bins would lie at or past the top
// of the spectrum, so its records are read (the later fields stay aligned) but write nothing.
void read_group_records(EngineState& engine, const GroupValueCoding& coding, FieldReader& fields,
                        uint32_t group, int32_t stride, int32_t offset_bits) {
    const bool in_spectrum = group < static_cast<uint32_t>(std::max(engine.mode->group_count(), 0));
    const int64_t lo = int64_t{group} * engine.mode->group_width;
    const int64_t hi = lo + engine.mode->group_width;
    const RecordLayout layout(offset_bits, coding.magnitude_bits);
    // Every mode's records of a group fit in one window: one reload, then no test per record.
    const bool one_reload = layout.fit_one_reload(std::max(engine.mode->group_width, 0) / stride);
    FieldCursor cursor = fields.cursor;
    if (one_reload) cursor.reload();
    for (int64_t i = lo; i + stride - 1 < hi; i += stride) {
        const auto [offset, magnitude] =
            one_reload ? layout.take_sure(cursor) : layout.read(cursor);
        if (in_spectrum) set_group_value(engine, coding, i + offset, magnitude);
    }
    fields.cursor = cursor;
}

void read_group_list(EngineState& engine, FieldReader& fields, CodeLists& codes,
                     std::size_t count) {
    if (engine.mode->group_selection == GroupSelection::fixed) {
        for (std::size_t g = 0; g < count; ++g)
            codes.groups[g] = static_cast<uint32_t>(g);
        return;
    }
    fields.cursor.read_fields(engine.mode->quantiser->group_index_bits,
                              std::span(codes.groups).first(count));
}

} // namespace

void rebuild_group_bins(EngineState& engine, FieldReader& fields, CodeLists& codes) {
    const std::size_t count = static_cast<std::size_t>(
        std::clamp<int32_t>(engine.mode->selected_group_count, 0, kMaxCodedItems));
    read_group_list(engine, fields, codes, count);

    const GroupValueCoding coding = group_value_coding(engine);
    // The first pair_groups entries are coded by pairs, the rest by quads.
    const std::size_t pair_groups =
        std::min(static_cast<std::size_t>(std::max(engine.mode->pair_groups, 0)), count);
    for (std::size_t g = 0; g < pair_groups; ++g)
        read_group_records(engine, coding, fields, codes.groups[g], 2, kPairOffsetBits);
    for (std::size_t g = pair_groups; g < count; ++g)
        read_group_records(engine, coding, fields, codes.groups[g], 4, kQuadOffsetBits);
}
