// Group bins: for each group of the frame's group list, one record per pair or quad of its bins
// puts a coarse magnitude with a phase sign on the one bin its offset picks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <span>

#include "decoder/spectrum_rebuild.h"

namespace {

// What a group value needs from the mode and the decoder, fetched once per frame rather than per
// record.
struct GroupValueCoding {
    uint32_t sign_mask;
    uint32_t magnitude_mask;
    double gain;
};

GroupValueCoding group_value_coding(const ModeInfo& mode) {
    return {static_cast<uint32_t>(mode.quantiser->group_sign_mask),
            static_cast<uint32_t>(mode.quantiser->group_magnitude_mask),
            mode.quantiser->spectrum_gain};
}

// Group value of magnitude code m: a level on the imaginary axis, negative with the sign flag,
// times the spectrum gain. The table holds level * gain; negating the level first gives the
// negated product, so the sign goes on afterwards.
double group_value(const CodeScales& scales, const CodeTables& tables,
                   const GroupValueCoding& coding, uint32_t m) {
    const bool negative = (m & coding.sign_mask) != 0;
    if (negative) m &= coding.magnitude_mask;
    const double value =
        m < kCodeTableSize ? tables.group_value[m] : group_code_level(scales, m) * coding.gain;
    // The sign flag flips the sign bit, which is what negating does; done on the bits, as the
    // flag is as good as random and a branch on it would mostly be mispredicted.
    return std::bit_cast<double>(std::bit_cast<uint64_t>(value) ^ (uint64_t{negative} << 63));
}

} // namespace

// A group number of group_count or more comes only from a corrupt frame: its bins would lie at or
// past the top of the spectrum, so its records write nothing.
void rebuild_group_bins(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                        const FrameFields& fields, Synthesis& synthesis, WrittenBins& written) {
    const FrameShape shape = frame_shape(mode);
    const GroupValueCoding coding = group_value_coding(mode);
    fftw_complex* spectrum = synthesis.spectrum.get();
    const auto groups = static_cast<uint32_t>(std::max(mode.group_count(), 0));
    const int64_t width = mode.group_width;
    const GroupRecord* record = fields.records.data();
    // The records of list entries [first, last), one per `stride` bins of each group. The real
    // part of a record's bin is left as it is: the spectrum was cleared, and only group records,
    // which write +0.0 there too, come before the peaks.
    auto rebuild = [&](int32_t first, int32_t last, int64_t stride) {
        const int64_t per_group = width / stride;
        for (int32_t e = first; e < last; ++e, record += per_group) {
            const uint32_t group = fields.groups[static_cast<std::size_t>(e)];
            if (group >= groups) continue;
            const int64_t lo = int64_t{group} * width;
            for (int64_t i = 0; i < per_group; ++i) {
                const int64_t bin = lo + i * stride + record[i].offset;
                spectrum[bin][1] = group_value(scales, tables, coding, record[i].magnitude);
                written.mark(bin);
            }
        }
    };
    rebuild(0, shape.pair_groups, 2);
    rebuild(shape.pair_groups, shape.group_list, 4);
}
