// put_frame and get_frame: the one description of the frame layout, in stream order. Peak
// positions, then their amplitudes, then the phases of the phased peaks; the group numbers (when
// sent); the pair records and the quad records; the energy words.
#include "engine/frame_layout.h"

#include <algorithm>
#include <cstring>

#include "engine/field_reader.h"
#include "engine/field_writer.h"

namespace {

std::size_t count(int32_t n) {
    return static_cast<std::size_t>(std::max(n, 0));
}

// A record's two fields follow each other, so they go out as one field of their low bits.
uint32_t record_field(const GroupRecord& record, int32_t magnitude_bits) {
    const uint32_t magnitude_mask = (uint32_t{1} << magnitude_bits) - 1;
    return record.offset << magnitude_bits | (record.magnitude & magnitude_mask);
}

} // namespace

bool put_frame(const ModeInfo& mode, const FrameFields& fields, std::span<uint8_t> payload) {
    const auto bytes = count(mode.payload_bytes());
    if (payload.size() < bytes) return false;
    payload = payload.first(bytes);
    std::memset(payload.data(), 0, payload.size());
    const FrameShape shape = frame_shape(mode);
    const QuantiserSet& q = *mode.quantiser;
    // The widths are held in locals: the payload's bytes may alias anything, so widths read
    // through the mode would be read again after every store.
    const int32_t position_bits = q.peak_position_bits;
    const int32_t amplitude_bits = mode.peak_amplitude_bits;
    const int32_t phase_bits = q.peak_phase_bits;
    const int32_t index_bits = q.group_index_bits;
    const int32_t magnitude_bits = q.group_magnitude_bits;
    FieldWriter out(payload);
    const auto put_run = [&out](std::span<const uint32_t> values, int32_t n) {
        for (const uint32_t value : values)
            out.put(value, n);
    };
    put_run(std::span(fields.positions).first(count(shape.peaks)), position_bits);
    put_run(std::span(fields.amplitudes).first(count(shape.peaks)), amplitude_bits);
    put_run(std::span(fields.phases).first(count(shape.phased_peaks)), phase_bits);
    put_run(std::span(fields.groups).first(count(shape.group_numbers)), index_bits);
    // Every mode's record fits one field of at most 32 bits (checked with the layout); the offset
    // bits above the field's width drop out as they would on their own.
    const auto put_records = [&out, magnitude_bits](std::span<const GroupRecord> records,
                                                    int32_t offset_bits) {
        for (const GroupRecord& record : records)
            out.put(record_field(record, magnitude_bits), offset_bits + magnitude_bits);
    };
    const auto records = std::span(fields.records);
    put_records(records.first(count(shape.pair_records)), kPairOffsetBits);
    put_records(records.subspan(count(shape.pair_records), count(shape.quad_records)),
                kQuadOffsetBits);
    put_run(std::span(fields.energies).first(count(shape.energy_words)), kEnergyWordBits);
    return true;
}

namespace {

// A record's two fields follow each other, so they are read as one field and split; as many
// records as a reload makes ready are read without testing the window before each one.
void get_records(FieldReader& in, std::span<GroupRecord> records, int32_t offset_bits,
                 int32_t magnitude_bits) {
    const uint32_t magnitude_mask = (uint32_t{1} << magnitude_bits) - 1;
    in.read_run(offset_bits + magnitude_bits, records.size(),
                [records, magnitude_bits, magnitude_mask](std::size_t i, uint32_t both) {
                    records[i] = {both >> magnitude_bits, both & magnitude_mask};
                });
}

} // namespace

void get_frame(const ModeInfo& mode, std::span<const uint8_t> payload, FrameFields& fields) {
    const FrameShape shape = frame_shape(mode);
    const QuantiserSet& q = *mode.quantiser;
    FieldReader in(payload.first(std::min(payload.size(), count(mode.payload_bytes()))));
    in.read_fields(q.peak_position_bits, std::span(fields.positions).first(count(shape.peaks)));
    in.read_fields(mode.peak_amplitude_bits,
                   std::span(fields.amplitudes).first(count(shape.peaks)));
    in.read_fields(q.peak_phase_bits, std::span(fields.phases).first(count(shape.phased_peaks)));
    const auto list = std::span(fields.groups).first(count(shape.group_list));
    if (shape.group_numbers > 0) {
        in.read_fields(q.group_index_bits, list);
    } else {
        for (std::size_t e = 0; e < list.size(); ++e)
            list[e] = static_cast<uint32_t>(e);
    }
    const auto records = std::span(fields.records);
    get_records(in, records.first(count(shape.pair_records)), kPairOffsetBits,
                q.group_magnitude_bits);
    get_records(in, records.subspan(count(shape.pair_records), count(shape.quad_records)),
                kQuadOffsetBits, q.group_magnitude_bits);
    for (int32_t w = 0; w < shape.energy_words; ++w)
        fields.energies[count(w)] = in.read(kEnergyWordBits);
}

bool counts_within_limits(const ModeInfo& mode) {
    if (mode.group_coding()) {
        if (mode.group_count() > kMaxCodedItems) return false;
        if (mode.selected_group_count > mode.group_count()) return false;
    }
    const FrameShape shape = frame_shape(mode);
    return mode.peak_count <= kMaxCodedItems && mode.phased_peak_count <= kMaxCodedItems &&
           mode.phased_peak_count <= mode.peak_count &&
           shape.pair_records + shape.quad_records <= kMaxGroupRecords;
}
