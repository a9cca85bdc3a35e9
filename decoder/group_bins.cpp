// Group bins: for each group of the frame's group list, one record per pair or quad of its bins
// puts a coarse magnitude with a phase sign on the one bin its offset picks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>

#include "decoder/spectrum_rebuild.h"

namespace {

// What a group value needs from the mode and the decoder, fetched once per frame rather than per
// record.
struct GroupValueCoding {
    uint32_t sign_mask;
    uint32_t magnitude_mask;
    int32_t magnitude_bits;
    double gain;
    fftw_complex* spectrum;
};

GroupValueCoding group_value_coding(const ModeInfo& mode, Synthesis& synthesis) {
    return {static_cast<uint32_t>(mode.quantiser->group_sign_mask),
            static_cast<uint32_t>(mode.quantiser->group_magnitude_mask),
            mode.quantiser->group_magnitude_bits, mode.quantiser->spectrum_gain,
            synthesis.spectrum.get()};
}

// Group value of magnitude code m: a level on the imaginary axis, negative with the sign flag.
void set_group_value(const CodeScales& scales, const CodeTables& tables,
                     const GroupValueCoding& coding, int64_t bin, uint32_t m) {
    const bool negative = (m & coding.sign_mask) != 0;
    if (negative) m &= coding.magnitude_mask;
    const double level = m < kCodeTableSize ? tables.group_level[m] : group_code_level(scales, m);
    // The sign flag flips the sign bit of the level, which is what negating it does; done on the
    // bits, as the flag is as good as random and a branch on it would mostly be mispredicted.
    const double signed_level =
        std::bit_cast<double>(std::bit_cast<uint64_t>(level) ^ (uint64_t{negative} << 63));
    coding.spectrum[bin][0] = 0.0;
    coding.spectrum[bin][1] = signed_level * coding.gain;
}

} // namespace

// A group number of group_count or more comes only from a corrupt frame: its bins would lie at or
// past the top of the spectrum, so its records write nothing.
void rebuild_group_bins(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                        const FrameFields& fields, Synthesis& synthesis, WrittenBins& written) {
    const FrameShape shape = frame_shape(mode);
    const GroupValueCoding coding = group_value_coding(mode, synthesis);
    const auto groups = static_cast<uint32_t>(std::max(mode.group_count(), 0));
    const int64_t width = mode.group_width;
    std::size_t record = 0;
    // The records of list entries [first, last), one per `stride` bins of each group.
    auto rebuild = [&](int32_t first, int32_t last, int64_t stride) {
        for (int32_t e = first; e < last; ++e) {
            const uint32_t group = fields.groups[static_cast<std::size_t>(e)];
            const int64_t lo = int64_t{group} * width;
            for (int64_t i = lo; i + stride - 1 < lo + width; i += stride) {
                const GroupRecord& r = fields.records[record++];
                if (group < groups) {
                    set_group_value(scales, tables, coding, i + r.offset, r.magnitude);
                    written.mark(i + r.offset);
                }
            }
        }
    };
    rebuild(0, shape.pair_groups, 2);
    rebuild(shape.pair_groups, shape.group_list, 4);
}
