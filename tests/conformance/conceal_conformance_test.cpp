// Concealment held to the checked-in table as coding and decoding are: every mode of the codec
// library codes an input, and its decoder receives the frames through a fixed channel that loses
// single frames and a burst and turns some sent frames into frames not sent, each loss concealed
// with kw_conceal. The hash covers every sample played, so that a change in what concealment
// remembers (the phase history, the low-pass, a gap before a loss) shows as a changed row.
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/conformance_inputs.h"
#include "conformance/expected_table.h"
#include "kwcodec/kwcodec.hpp"
#include "support/scratch_dir.h"
#include "support/sha256.h"

namespace conformance {
namespace {

// What the channel does with frame i: lost singly and in a burst, or replaced by a frame not
// sent just before a loss.
bool channel_loses(std::size_t i) {
    return i % 5 == 2 || (i >= 30 && i < 34) || i % 9 == 5;
}
bool channel_empties(std::size_t i) {
    return i % 9 == 4;
}

// SHA-256 of the samples played for input through the channel, as little-endian int16.
std::string conceal_hash(kw_mode mode, std::span<const int16_t> input, const char* hrir) {
    kw::EncoderPtr encoder;
    kw::DecoderPtr decoder;
    EXPECT_EQ(kw::make_encoder(mode, encoder), KW_OK);
    EXPECT_EQ(kw::make_decoder(mode, hrir, decoder), KW_OK);
    if (!encoder || !decoder) return {};
    const std::size_t samples = kw_mode_samples_per_frame(mode);
    std::vector<uint8_t> played;
    uint8_t frame[KW_MAX_FRAME_BYTES];
    int16_t pcm[KW_MAX_FRAME_SAMPLES];
    for (std::size_t i = 0; (i + 1) * samples <= input.size(); ++i) {
        int bytes =
            kw_encode(encoder.get(), input.data() + i * samples, samples, frame, sizeof frame);
        EXPECT_GE(bytes, 0);
        if (channel_empties(i)) bytes = 0;
        const int got = channel_loses(i) && bytes > 0
                            ? kw_conceal(decoder.get(), pcm, KW_MAX_FRAME_SAMPLES)
                            : kw_decode(decoder.get(), frame, static_cast<std::size_t>(bytes), pcm,
                                        KW_MAX_FRAME_SAMPLES);
        EXPECT_EQ(got, static_cast<int>(samples)) << "frame " << i;
        for (int k = 0; k < got; ++k) {
            played.push_back(static_cast<uint8_t>(pcm[k] & 0xFF));
            played.push_back(static_cast<uint8_t>((pcm[k] >> 8) & 0xFF));
        }
    }
    return sha256_hex(played);
}

using ConcealCase = std::tuple<CodecCase, Input>;

class ConcealConformance : public ::testing::TestWithParam<ConcealCase> {};

TEST_P(ConcealConformance, PlayedAudioThroughALossyChannel) {
    const auto& [codec, input] = GetParam();
    kw_mode mode{};
    if (kw_mode_from_name(codec.id, &mode) != KW_OK) GTEST_SKIP() << "not a library mode";
    const ScratchDir dir("conceal-conformance-");
    if (codec.needs_hrir) write_hrir(dir.path());
    const std::string hash =
        conceal_hash(mode, make_input(input, codec), codec.needs_hrir ? "hrir.wav" : nullptr);
    check_row(codec.id, input_name(input), "conceal", hash);
}

std::string case_name(const ::testing::TestParamInfo<ConcealCase>& info) {
    return std::string(std::get<0>(info.param).id) + "_" + input_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(LibraryModes, ConcealConformance,
                         ::testing::Combine(::testing::ValuesIn(all_codecs()),
                                            ::testing::Values(Input::speech, Input::square)),
                         case_name);

} // namespace
} // namespace conformance
