// Frames of any length and content in every mode: the decoder stays inside its buffers (run under
// the sanitizers), writes exactly frame_length samples, and allocates nothing per frame.
#include <algorithm>
#include <random>

#include "decoder/decode_frame.h"
#include "engine/frame_layout.h"
#include "decoder_fixture.h"
#include "support/alloc_counter.h"

namespace decoder_test {
namespace {

class EveryMode : public DecoderTest, public ::testing::WithParamInterface<Mode> {};

// Every mode's fields fill at most its payload, so a frame of the right length is read to its
// last field without running off the end.
TEST_P(EveryMode, LayoutFitsThePayload) {
    configure(GetParam());
    const int64_t bits =
        int64_t{engine.mode->peak_count} *
            (engine.mode->quantiser->peak_position_bits + engine.mode->peak_amplitude_bits) +
        int64_t{engine.mode->phased_peak_count} * engine.mode->quantiser->peak_phase_bits +
        (engine.mode->group_selection == GroupSelection::strongest
             ? engine.mode->selected_group_count * engine.mode->quantiser->group_index_bits
             : 0) +
        pair_record_count(engine) *
            (kPairOffsetBits + engine.mode->quantiser->group_magnitude_bits) +
        quad_record_count(engine) *
            (kQuadOffsetBits + engine.mode->quantiser->group_magnitude_bits) +
        (engine.mode->energy_words == EnergyWords::whole_and_two_bands ? 96
         : engine.mode->energy_words == EnergyWords::whole_band        ? 32
                                                                       : 0);
    EXPECT_LE(bits, int64_t{engine.mode->frame_bytes - engine.mode->header_bytes} * 8);
    EXPECT_GT(bits, int64_t{engine.mode->frame_bytes - engine.mode->header_bytes - 1} * 8);
}

TEST_P(EveryMode, CorruptFramesOfAnyLengthStayInBounds) {
    configure(GetParam());
    const auto frame_bytes = static_cast<std::size_t>(engine.mode->frame_bytes);
    std::mt19937 random(11);
    constexpr int16_t kGuard = 0x5A5A;
    std::vector<int16_t> out(engine.mode->frame_length + 16, kGuard);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, frame_bytes - 1, frame_bytes,
                             frame_bytes + 1, 2 * frame_bytes}) {
        for (int fill = 0; fill < 4; ++fill) {
            // All ones: every group number is 63, past the spectrum of most modes.
            std::vector<uint8_t> frame(size, fill == 0 ? 0xFF : 0x00);
            if (fill > 1)
                std::generate(frame.begin(), frame.end(), [&] { return uint8_t(random()); });
            decode_frame(engine, frame, out);
            decode_frame(engine, frame, out);
            EXPECT_TRUE(std::all_of(out.begin() + engine.mode->frame_length, out.end(),
                                    [](int16_t s) { return s == kGuard; }));
        }
    }
    // The frame buffer is exactly as long as the payload, so the sanitizers see any overread.
    auto exact = std::make_unique<uint8_t[]>(frame_bytes);
    std::fill_n(exact.get(), frame_bytes, uint8_t{0xFF});
    decode_frame(engine, {exact.get(), frame_bytes}, out);
}

TEST_P(EveryMode, DecodingAllocatesNothing) {
    if (!AllocationCounter::available()) GTEST_SKIP() << "allocation counting unavailable";
    configure(GetParam());
    std::vector<uint8_t> frame(engine.mode->frame_bytes, 0x3C);
    std::vector<int16_t> out(engine.mode->frame_length);
    AllocationCounter counter;
    decode_frame(engine, frame, out);
    decode_frame(engine, std::span(frame).first(1), out);
    EXPECT_EQ(counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Decoder, EveryMode, ::testing::ValuesIn(kModeTable),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace decoder_test
