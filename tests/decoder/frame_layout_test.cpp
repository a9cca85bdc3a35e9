// The frame layout of every mode: put_frame lays the fields out exactly as the format's
// bit-at-a-time description does, get_frame reads back what put_frame wrote, and short buffers
// are refused or read as zeros past their end.
#include <cstring>
#include <random>
#include <vector>

#include "decoder_fixture.h"
#include "engine/frame_layout.h"

namespace decoder_test {
namespace {

// Each test first calls configure(GetParam()), so engine.mode is the mode under test; the suite
// runs once for every entry of kModeTable.
class FrameLayout : public DecoderTest, public ::testing::WithParamInterface<Mode> {};

// Codes of every field the mode's frame has, with bits above each field's width set too.
FrameCodes random_codes(const ModeInfo& mode, std::mt19937& random) {
    // The shape gives the count of each field in this mode's frame, and every vector below is
    // sized from it.
    const FrameShape shape = frame_shape(mode);
    // Each code is a full 32-bit draw from the generator, so the bits above a field's width are
    // set too and the writer must mask them away.
    auto values = [&](int32_t count) {
        std::vector<uint32_t> v(static_cast<std::size_t>(count));
        for (uint32_t& x : v)
            x = static_cast<uint32_t>(random());
        return v;
    };
    FrameCodes codes{.positions = values(shape.peaks),
                     .amplitudes = values(shape.peaks),
                     .phases = values(shape.phased_peaks),
                     .groups = values(shape.group_list),
                     .energies = values(shape.energy_words)};
    // Pair records come first and quad records after them; the read-back test relies on this order
    // to pick each record's offset width.
    for (int32_t r = 0; r < shape.pair_records + shape.quad_records; ++r)
        codes.records.push_back({static_cast<uint32_t>(random()), static_cast<uint32_t>(random())});
    return codes;
}

// Keeps the low n bits, for example low_bits(0xFFFFFFFF, 6) gives 0x3F; a width of 32 or more
// returns the value whole, since shifting a 32-bit one by 32 is undefined.
uint32_t low_bits(uint32_t value, int32_t n) {
    return n >= 32 ? value : value & ((uint32_t{1} << n) - 1);
}

// Four random frames from a fixed seed, each compared byte for byte with the bit-at-a-time
// reference.
TEST_P(FrameLayout, PutFrameMatchesTheBitByBitDescription) {
    configure(GetParam());
    std::mt19937 random(3);
    for (int trial = 0; trial < 4; ++trial) {
        const FrameCodes codes = random_codes(*engine.mode, random);
        EXPECT_EQ(build_frame(engine, codes), reference_frame(engine, codes)) << "trial " << trial;
    }
}

TEST_P(FrameLayout, GetFrameReadsBackWhatPutFrameWrote) {
    configure(GetParam());
    const ModeInfo& mode = *engine.mode;
    const QuantiserSet& q = *mode.quantiser;
    const FrameShape shape = frame_shape(mode);
    std::mt19937 random(4);
    const FrameFields sent = frame_fields(engine, random_codes(mode, random));
    // The payload starts as all ones, so put_frame must clear every bit it needs to be zero.
    std::vector<uint8_t> payload(static_cast<std::size_t>(mode.payload_bytes()), 0xFF);
    ASSERT_TRUE(put_frame(mode, sent, payload));
    FrameFields got{};
    get_frame(mode, payload, got);

    for (int32_t j = 0; j < shape.peaks; ++j) {
        EXPECT_EQ(got.positions[j], low_bits(sent.positions[j], q.peak_position_bits)) << j;
        EXPECT_EQ(got.amplitudes[j], low_bits(sent.amplitudes[j], mode.peak_amplitude_bits)) << j;
    }
    for (int32_t j = 0; j < shape.phased_peaks; ++j)
        EXPECT_EQ(got.phases[j], low_bits(sent.phases[j], q.peak_phase_bits)) << j;
    // A fixed selection sends no group numbers: the list is the first groups.
    for (int32_t g = 0; g < shape.group_list; ++g) {
        // When the mode sends no group numbers, the expected list is 0, 1, 2 and so on, whatever
        // the random codes held.
        const uint32_t expected = shape.group_numbers > 0
                                      ? low_bits(sent.groups[g], q.group_index_bits)
                                      : static_cast<uint32_t>(g);
        EXPECT_EQ(got.groups[g], expected) << g;
    }
    for (int32_t r = 0; r < shape.pair_records + shape.quad_records; ++r) {
        // The first pair_records records carry pair offsets and the rest carry quad offsets, each
        // with its own width.
        const int32_t offset_bits = r < shape.pair_records ? kPairOffsetBits : kQuadOffsetBits;
        EXPECT_EQ(got.records[r].offset, low_bits(sent.records[r].offset, offset_bits)) << r;
        EXPECT_EQ(got.records[r].magnitude,
                  low_bits(sent.records[r].magnitude, q.group_magnitude_bits))
            << r;
    }
    // Energy words are 32 bits wide, so they are compared whole, with no masking.
    for (int32_t w = 0; w < shape.energy_words; ++w)
        EXPECT_EQ(got.energies[w], sent.energies[w]) << w;
}

TEST_P(FrameLayout, ShortBuffersAreRefusedOrReadAsZerosPastTheirEnd) {
    configure(GetParam());
    const ModeInfo& mode = *engine.mode;
    std::mt19937 random(5);
    const FrameFields sent = frame_fields(engine, random_codes(mode, random));
    // One byte short and filled with 0x3C; put_frame must return false and leave every byte as it
    // was, which the next line checks.
    std::vector<uint8_t> short_payload(static_cast<std::size_t>(mode.payload_bytes() - 1), 0x3C);
    EXPECT_FALSE(put_frame(mode, sent, short_payload));
    EXPECT_EQ(short_payload, std::vector<uint8_t>(short_payload.size(), 0x3C));

    // Only the first bytes of a frame: what lies past them reads as zero.
    std::vector<uint8_t> payload(static_cast<std::size_t>(mode.payload_bytes()));
    ASSERT_TRUE(put_frame(mode, sent, payload));
    // The first two bytes, padded with zeros to full length, must decode exactly like the bare
    // two-byte span below.
    std::vector<uint8_t> first(payload.begin(), payload.begin() + 2);
    first.resize(payload.size(), 0);
    FrameFields whole{};
    FrameFields cut{};
    get_frame(mode, first, whole);
    get_frame(mode, std::span(payload).first(2), cut);
    // Both structs were value-initialised, so a byte compare of the whole struct shows any field
    // the two reads disagree on.
    EXPECT_EQ(std::memcmp(&whole, &cut, sizeof whole), 0);
}

// Each instance is named after its mode.
INSTANTIATE_TEST_SUITE_P(AllModes, FrameLayout, ::testing::ValuesIn(kModeTable),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace decoder_test
