// The frame builder and fixture of the decoder tests.
#include "decoder_fixture.h"

#include "decoder/decode_frame.h"
#include "engine/frame_layout.h"
#include "support/bit_reference.h"
#include "spatial/spatial.h"
#include "support/wav_bytes.h"

#include <algorithm>

namespace decoder_test {

// The directory is created in SetUpTestSuite and released in TearDownTestSuite, so every test of a
// suite shares one directory and its hrir.wav.
std::unique_ptr<ScratchDir> DecoderTest::scratch_dir_;

namespace {

// With group coding, up to pair_groups of the selected groups are pair groups and the rest are
// quad groups. For example, with pair_groups 4: 6 selected gives 4 pair and 2 quad groups, and 3
// selected gives 3 pair and 0 quad groups.
int32_t pair_group_count(DecoderState& engine) {
    if (!engine.mode->group_coding()) return 0;
    return std::min(engine.mode->pair_groups, engine.mode->selected_group_count);
}

int32_t quad_group_count(DecoderState& engine) {
    if (!engine.mode->group_coding()) return 0;
    return engine.mode->selected_group_count - pair_group_count(engine);
}

// Indices past the end of a list read as zero codes, which pads short lists to the mode's counts.
uint32_t code_at(const std::vector<uint32_t>& codes, std::size_t i) {
    return i < codes.size() ? codes[i] : 0;
}

} // namespace

// Each pair group contributes group_width/2 records and each quad group group_width/4, using
// integer division. For example, width 8 with 4 pair groups gives 16 pair records.
int32_t pair_record_count(DecoderState& engine) {
    return pair_group_count(engine) * (engine.mode->group_width / 2);
}
int32_t quad_record_count(DecoderState& engine) {
    return quad_group_count(engine) * (engine.mode->group_width / 4);
}

FrameFields frame_fields(DecoderState& engine, const FrameCodes& codes) {
    FrameFields fields{};
    const FrameShape shape = frame_shape(*engine.mode);
    for (int32_t j = 0; j < shape.peaks; ++j) {
        fields.positions[j] = code_at(codes.positions, j);
        fields.amplitudes[j] = code_at(codes.amplitudes, j);
        fields.phases[j] = code_at(codes.phases, j);
    }
    for (int32_t g = 0; g < shape.group_list; ++g)
        fields.groups[g] = code_at(codes.groups, g);
    // Records are copied only up to the capacity of fields.records; any slots left over keep the
    // zeros from the value-initialised fields.
    for (std::size_t r = 0; r < std::min(codes.records.size(), fields.records.size()); ++r)
        fields.records[r] = {codes.records[r].offset, codes.records[r].magnitude};
    for (int32_t w = 0; w < shape.energy_words; ++w)
        fields.energies[w] = code_at(codes.energies, w);
    return fields;
}

std::vector<uint8_t> build_frame(DecoderState& engine, const FrameCodes& codes) {
    // The frame is prefilled with 0xA5, and put_frame writes only from header_bytes on. The header
    // bytes therefore stay 0xA5, as in reference_frame.
    std::vector<uint8_t> frame(static_cast<std::size_t>(engine.mode->frame_bytes), uint8_t{0xA5});
    const bool fits =
        put_frame(*engine.mode, frame_fields(engine, codes),
                  std::span(frame).subspan(static_cast<std::size_t>(engine.mode->header_bytes)));
    // The check is non-fatal, so a frame that did not fit is still returned.
    EXPECT_TRUE(fits);
    return frame;
}

// The order is: positions, amplitudes, phases (only phased_peak_count of them), group indices
// (only under strongest selection), records, then energy words. Comparing this frame with
// build_frame checks put_frame against the format field by field.
std::vector<uint8_t> reference_frame(DecoderState& engine, const FrameCodes& codes) {
    const ModeInfo& mode = *engine.mode;
    const QuantiserSet& q = *mode.quantiser;
    bit_reference::Writer writer(static_cast<std::size_t>(mode.frame_bytes - mode.header_bytes));
    for (int32_t j = 0; j < mode.peak_count; ++j)
        writer.put(code_at(codes.positions, j), q.peak_position_bits);
    for (int32_t j = 0; j < mode.peak_count; ++j)
        writer.put(code_at(codes.amplitudes, j), mode.peak_amplitude_bits);
    for (int32_t j = 0; j < mode.phased_peak_count; ++j)
        writer.put(code_at(codes.phases, j), q.peak_phase_bits);
    if (mode.group_selection == GroupSelection::strongest) {
        for (int32_t g = 0; g < mode.selected_group_count; ++g)
            writer.put(code_at(codes.groups, g), q.group_index_bits);
    }
    const int32_t pairs = pair_record_count(engine);
    const int32_t records = pairs + quad_record_count(engine);
    for (int32_t r = 0; r < records; ++r) {
        const Record record =
            r < static_cast<int32_t>(codes.records.size()) ? codes.records[r] : Record{};
        // Pair records come first in the stream with a 1-bit offset; quad records follow with a
        // 2-bit offset.
        writer.put(record.offset, r < pairs ? 1 : 2);
        writer.put(record.magnitude, q.group_magnitude_bits);
    }
    if (mode.energy_words != EnergyWords::none) {
        // Energy words are 32 bits each: three for whole_and_two_bands, otherwise one.
        const std::size_t words = mode.energy_words == EnergyWords::whole_and_two_bands ? 3 : 1;
        for (std::size_t w = 0; w < words; ++w)
            writer.put(code_at(codes.energies, w), 32);
    }
    std::vector<uint8_t> frame(static_cast<std::size_t>(mode.header_bytes), uint8_t{0xA5});
    frame.insert(frame.end(), writer.bytes().begin(), writer.bytes().end());
    return frame;
}

std::vector<std::complex<double>> rebuilt_spectrum(DecoderState& engine,
                                                   const std::vector<uint8_t>& frame) {
    // The spectrum is treated as contiguous [re, im] pairs, so 2 * bins doubles cover it. Clearing
    // it keeps values from an earlier call out of the result.
    std::fill_n(&engine.synthesis.spectrum[0][0], 2 * engine.mode->spectrum_bins(), 0.0);
    reconstruct_spectrum(*engine.mode, engine.kernels, engine.scales, engine.tables, frame,
                         engine.synthesis);
    std::vector<std::complex<double>> bins;
    for (int32_t k = 0; k < engine.mode->spectrum_bins(); ++k)
        bins.emplace_back(engine.synthesis.spectrum[k][0], engine.synthesis.spectrum[k][1]);
    return bins;
}

void DecoderTest::SetUpTestSuite() {
    scratch_dir_ = std::make_unique<ScratchDir>("kwdecoder");
    // The hrir is written by relative name once the scratch directory exists; configure reads it
    // by that same name.
    write_impulse_hrir("hrir.wav", 16);
}

void DecoderTest::TearDownTestSuite() {
    scratch_dir_.reset();
}

void DecoderTest::configure(const ModeInfo& mode) {
    // ASSERT_EQ returns only from configure, so the calling test goes on after a failed set-up.
    // The spatial step is skipped for any mode without spatial.
    ASSERT_EQ(decoder_init(engine, mode), KW_OK) << mode.name;
    if (engine.mode->spatial) {
        ASSERT_EQ(spatial_setup_from_file(*engine.mode, engine.spatial, "hrir.wav"), KW_OK)
            << mode.name;
    }
}

} // namespace decoder_test
