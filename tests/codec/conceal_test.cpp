// Concealment through the public interface in every mode: the same losses give the same
// samples, a decoder returns exactly to the loss-free decode once a frame has arrived, a long
// run of losses fades to silence, frames the encoder did not send follow one rule, and
// concealing allocates nothing.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codec/stream_runner.h"
#include "kwcodec/kwcodec.h"
#include "support/alloc_counter.h"
#include "tools/conceal_trial.h"

namespace codec_test {
namespace {

std::vector<kw_mode> kwa_modes() {
    std::vector<kw_mode> modes;
    for (const kw_mode mode : all_modes()) {
        kw_mode_info info{};
        kw_mode_get_info(mode, &info);
        if (info.variable_rate == 0) modes.push_back(mode);
    }
    return modes;
}

// One mode's frames of a voiced signal, coded once.
conceal_trial::CodedInput coded_speech(kw_mode mode, double seconds) {
    const auto input = conceal_trial::synthetic_speech(kw_mode_sample_rate(mode), seconds);
    return *conceal_trial::code_input(mode, input);
}

std::vector<int16_t> frame_of(const std::vector<int16_t>& samples,
                              const conceal_trial::CodedInput& coded, std::size_t f) {
    const auto start = samples.begin() + static_cast<long>(f * coded.samples_per_frame);
    return {start, start + coded.samples_per_frame};
}

TEST(Concealment, SameLossesGiveTheSameSamplesInEveryMode) {
    for (const kw_mode mode : kwa_modes()) {
        const auto coded = coded_speech(mode, 1.5);
        for (const auto& pattern : conceal_trial::standard_patterns()) {
            SCOPED_TRACE(::testing::Message() << kw_mode_sample_rate(mode) << " Hz mode " << mode
                                              << ", " << pattern.name);
            const auto lost = conceal_trial::loss_flags(pattern, coded.frames.size(), 7);
            const auto first = conceal_trial::library_decode(coded, lost);
            EXPECT_EQ(conceal_trial::library_decode(coded, lost), first);
            // The concealment put something in place of what was lost.
            EXPECT_NE(first, conceal_trial::library_decode(
                                 coded, std::vector<bool>(coded.frames.size(), false)));
        }
    }
}

// Frames 10 to 10 + burst - 1 are lost; the rest arrive.
std::vector<bool> one_burst(std::size_t frames, std::size_t burst) {
    std::vector<bool> lost(frames, false);
    std::fill_n(lost.begin() + 10, burst, true);
    return lost;
}

TEST(Concealment, ReturnsToTheLossFreeDecodeAndFadesLongLossesToSilence) {
    for (const kw_mode mode : kwa_modes()) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        const auto coded = coded_speech(mode, 1.5);
        const std::size_t frames = coded.frames.size();
        const auto clean = conceal_trial::library_decode(coded, std::vector<bool>(frames, false));
        for (const std::size_t burst : {1u, 3u, 12u}) {
            const auto lossy = conceal_trial::library_decode(coded, one_burst(frames, burst));
            const std::size_t back = 10 + burst; // the first frame that arrives again
            // The low-rate modes' low-pass remembers the concealment for a few samples more.
            const std::size_t settled =
                (back + 1) * coded.samples_per_frame + (mode == KW_MODE_KWAV6 ? 16 : 0);
            ASSERT_TRUE(std::equal(lossy.begin() + static_cast<long>(settled), lossy.end(),
                                   clean.begin() + static_cast<long>(settled)))
                << "burst of " << burst;
            if (burst == 12) {
                const auto last_lost = frame_of(lossy, coded, back - 1);
                EXPECT_TRUE(std::ranges::all_of(last_lost, [](int16_t s) { return s == 0; }));
            }
        }
    }
}

// kw_decode of 0 bytes is what a receiver plays for a frame the encoder did not send: silence
// in the KWA modes, with the decoder left as it was; the concealment in KWE.
TEST(FramesNotSent, KwaPlaysSilenceAndLeavesTheDecoderAsItWas) {
    for (const kw_mode mode : kwa_modes()) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        const auto coded = coded_speech(mode, 0.5);
        kw_decoder* raw_with = nullptr;
        kw_decoder* raw_without = nullptr;
        const auto& response = test_response();
        ASSERT_EQ(kw_decoder_create_with_hrir(mode, response.data(), response.size(), &raw_with),
                  KW_OK);
        ASSERT_EQ(kw_decoder_create_with_hrir(mode, response.data(), response.size(), &raw_without),
                  KW_OK);
        const Decoder gap_decoder(raw_with);
        const Decoder plain_decoder(raw_without);
        std::vector<int16_t> out(coded.samples_per_frame, 99);
        std::vector<int16_t> reference(coded.samples_per_frame);
        for (std::size_t f = 0; f < coded.frames.size(); ++f) {
            const auto& frame = coded.frames[f];
            if (f == 4) {
                ASSERT_EQ(kw_decode(gap_decoder.get(), nullptr, 0, out.data(), out.size()),
                          static_cast<int>(out.size()));
                EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 0; }));
            }
            kw_decode(gap_decoder.get(), frame.data(), frame.size(), out.data(), out.size());
            kw_decode(plain_decoder.get(), frame.data(), frame.size(), reference.data(),
                      reference.size());
            ASSERT_EQ(out, reference) << "frame " << f;
        }
    }
}

TEST(FramesNotSent, KweConcealsThem) {
    const auto input = conceal_trial::synthetic_speech(8000, 0.5);
    const auto coded = *conceal_trial::code_input(KW_MODE_KWEV6, input);
    kw_decoder* raw_a = nullptr;
    kw_decoder* raw_b = nullptr;
    ASSERT_EQ(kw_decoder_create(KW_MODE_KWEV6, nullptr, &raw_a), KW_OK);
    ASSERT_EQ(kw_decoder_create(KW_MODE_KWEV6, nullptr, &raw_b), KW_OK);
    const Decoder by_decode(raw_a);
    const Decoder by_conceal(raw_b);
    std::vector<int16_t> a(coded.samples_per_frame);
    std::vector<int16_t> b(coded.samples_per_frame);
    for (std::size_t f = 0; f < coded.frames.size(); ++f) {
        // Every third frame goes missing: one decoder is told so by 0 bytes, the other by
        // kw_conceal.
        const bool missing = f % 3 == 2;
        const auto& frame = coded.frames[f];
        kw_decode(by_decode.get(), frame.data(), missing ? 0 : frame.size(), a.data(), a.size());
        if (missing)
            kw_conceal(by_conceal.get(), b.data(), b.size());
        else
            kw_decode(by_conceal.get(), frame.data(), frame.size(), b.data(), b.size());
        ASSERT_EQ(a, b) << "frame " << f;
    }
}

TEST(Concealment, AllocatesNothingOverARunOfLosses) {
    if (!AllocationCounter::available()) GTEST_SKIP() << "no allocation counter in this build";
    for (const kw_mode mode : kwa_modes()) {
        const auto coded = coded_speech(mode, 0.5);
        std::vector<bool> lost(coded.frames.size(), false);
        std::fill(lost.begin() + 3, lost.end() - 3, true);
        const auto& response = test_response();
        kw_decoder* raw = nullptr;
        ASSERT_EQ(kw_decoder_create_with_hrir(mode, response.data(), response.size(), &raw), KW_OK);
        const Decoder decoder(raw);
        std::vector<int16_t> out(coded.samples_per_frame);
        AllocationCounter counter;
        for (std::size_t f = 0; f < coded.frames.size(); ++f) {
            if (lost[f])
                kw_conceal(decoder.get(), out.data(), out.size());
            else
                kw_decode(decoder.get(), coded.frames[f].data(), coded.frames[f].size(), out.data(),
                          out.size());
        }
        EXPECT_EQ(counter.count(), 0u) << "mode " << mode;
    }
}

} // namespace
} // namespace codec_test
