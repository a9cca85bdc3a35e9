// The 16-bit conversion of the input, checked sample by sample without a codec in between:
// rounding to nearest, full scale on both sides, the mixdown of unequal channels, NaN samples
// and a stated rate so low that a block resampled in one piece would need gigabytes.
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "app/input_conditioning.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

std::FILE* message_stream() {
    return stderr;
}

namespace {

// A 32-bit float WAV file of the given interleaved samples.
std::vector<uint8_t> float_wav(unsigned rate, uint16_t channels,
                               const std::vector<float>& samples) {
    WavBytes file;
    file.audio_format = 3;
    file.bits = 32;
    file.channels = channels;
    file.sample_rate = rate;
    for (float sample : samples)
        put32(file.after_data, std::bit_cast<uint32_t>(sample));
    file.declared_data_size = static_cast<uint32_t>(file.after_data.size());
    return file.bytes();
}

struct Converted {
    std::string error;
    std::uint64_t not_numbers = 0;
    std::vector<int16_t> samples;
};

Converted convert(const ScratchDir& dir, const std::vector<uint8_t>& input, unsigned rate) {
    write_bytes(dir.path() / "in.wav", input);
    write_bytes(dir.path() / "out.wav", {});
    Converted result;
    result.error =
        convert_for_codec(dir.path() / "in.wav", rate, dir.path() / "out.wav", result.not_numbers);
    if (result.error.empty()) result.samples = read_wav(dir.path() / "out.wav").samples;
    return result;
}

TEST(SampleConversion, RoundsToNearestAndKeepsFullScale) {
    const ScratchDir dir("kw-samples-", false);
    // 0.6 and -0.6 of a step round away from zero; truncation would give 0. Full scale +1.0 is
    // 32767 (32768 would wrap to a click), -1.0 is -32768, and beyond full scale clips.
    const std::vector<float> in = {0.6f / 32768, -0.6f / 32768, 1.4f / 32768, 1.0f,
                                   -1.0f,        1.5f,          -1.5f,        0.25f};
    const Converted out = convert(dir, float_wav(8000, 1, in), 8000);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.samples, (std::vector<int16_t>{1, -1, 1, 32767, -32768, 32767, -32768, 8192}));
}

TEST(SampleConversion, MixdownAveragesEveryChannel) {
    const ScratchDir dir("kw-samples-", false);
    const std::vector<float> in = {0.5f, 0.0f, 0.0f, 0.5f, 0.25f, -0.25f, 1.0f, 0.5f};
    const Converted out = convert(dir, float_wav(8000, 2, in), 8000);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.samples, (std::vector<int16_t>{8192, 8192, 0, 24576}));
}

// A NaN is silence and counted; the sanitizer build checks that no NaN reaches an integer cast.
TEST(SampleConversion, NotANumberBecomesCountedSilence) {
    const ScratchDir dir("kw-samples-", false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {0.5f, nan, -0.5f, nan};
    const Converted out = convert(dir, float_wav(8000, 1, in), 8000);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.samples, (std::vector<int16_t>{16384, 0, -16384, 0}));
    EXPECT_EQ(out.not_numbers, 2u);
    // Through the resampler as well: the NaN spreads to no neighbour.
    const Converted resampled = convert(dir, float_wav(8000, 1, in), 16000);
    ASSERT_EQ(resampled.error, "");
    EXPECT_EQ(resampled.not_numbers, 2u);
}

// A file that claims 1 Hz: each sample becomes 16000 at the codec's rate, converted in bounded
// steps (the run stays within the test's memory; the size follows from the stated rate).
TEST(SampleConversion, VeryLowRateIsResampledInBoundedSteps) {
    const ScratchDir dir("kw-samples-", false);
    const Converted out = convert(dir, float_wav(1, 1, std::vector<float>(8, 0.25f)), 16000);
    ASSERT_EQ(out.error, "");
    EXPECT_NEAR(static_cast<double>(out.samples.size()), 8 * 16000.0, 16000.0);
}

} // namespace
