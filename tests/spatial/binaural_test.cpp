// The binaural step as a 3D decoder sets it up: the scaled response spectrum from a file or from
// samples, its bin-by-bin product with the decoded spectrum, refused responses, and release.
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/spatial/hrir_test_files.h"
#include "tests/support/alloc_counter.h"

namespace spatial_test {
namespace {

constexpr int kBins = 1537;
constexpr int kNyquist = 1536;

class Binaural : public InTempDir, public ::testing::WithParamInterface<const char*> {
  protected:
    // The mode's engine with the response of the file as hrir.wav; the setup's status.
    int set_up(const HrirFile& file) {
        write_hrir(file);
        EXPECT_EQ(decoder_init(engine, *mode_by_name(GetParam())), KW_OK);
        return spatial_setup_from_file(*engine.mode, engine.spatial, "hrir.wav");
    }
    void configure(const HrirFile& file) {
        ASSERT_EQ(set_up(file), KW_OK);
        ASSERT_EQ(engine.mode->spectrum_bins(), kBins);
    }
    // A decoded spectrum with a distinct non-zero value in every bin, DC and Nyquist included.
    static void fill_spectrum(DecoderState& engine) {
        for (int k = 0; k < kBins; ++k) {
            engine.synthesis.spectrum[k][0] = 1.0 + k;
            engine.synthesis.spectrum[k][1] = -2.0 - 0.5 * k;
        }
    }
};

TEST_P(Binaural, ImpulseMultipliesEveryUsedBinByItsGainAndDropsDcAndNyquist) {
    configure(impulse_file());
    fill_spectrum(engine);
    spatial_apply(engine.kernels, *engine.mode, engine.spatial, engine.synthesis.spectrum.get());
    const double gain = 32767.0 / 24576.0;
    for (int k = 1; k < kNyquist; ++k) {
        ASSERT_NEAR(engine.synthesis.spectrum[k][0], (1.0 + k) * gain, 1e-9) << "bin " << k;
        ASSERT_NEAR(engine.synthesis.spectrum[k][1], (-2.0 - 0.5 * k) * gain, 1e-9) << "bin " << k;
    }
    for (int k : {0, kNyquist}) {
        EXPECT_EQ(engine.synthesis.spectrum[k][0], 0.0);
        EXPECT_EQ(engine.synthesis.spectrum[k][1], 0.0);
    }
}

TEST_P(Binaural, DelayedResponseTurnsThePhaseOfEveryBin) {
    // An impulse at sample d has the spectrum exp(-2 pi i k d / N): with d = 2 and N = 3072,
    // bin 768 turns by pi (sign flip) and bin 384 by pi / 2 (multiplied by -i).
    HrirFile file;
    file.samples = stereo_frames(
        4, [](std::size_t k) { return k == 2 ? 24576 : 0; }, [](std::size_t) { return 0; });
    configure(file);
    fill_spectrum(engine);
    spatial_apply(engine.kernels, *engine.mode, engine.spatial, engine.synthesis.spectrum.get());
    EXPECT_NEAR(engine.synthesis.spectrum[768][0], -769.0, 1e-6);
    EXPECT_NEAR(engine.synthesis.spectrum[768][1], 386.0, 1e-6);
    EXPECT_NEAR(engine.synthesis.spectrum[384][0], -194.0, 1e-6);
    EXPECT_NEAR(engine.synthesis.spectrum[384][1], -385.0, 1e-6);
}

TEST_P(Binaural, ResponseWithoutANonzeroSampleIsRefused) {
    // It would silence every decoded frame.
    HrirFile zeros;
    zeros.samples = stereo_frames(
        64, [](std::size_t) { return 0; }, [](std::size_t) { return 1000; });
    for (const HrirFile& file : {empty_data_file(), zeros}) {
        EXPECT_EQ(set_up(file), KW_ERR_HRIR_EMPTY);
        EXPECT_EQ(engine.spatial.spectrum, nullptr);
        EXPECT_EQ(engine.spatial.samples, nullptr);
    }
    EXPECT_EQ(decoder_init(engine, *mode_by_name(GetParam())), KW_OK);
    EXPECT_EQ(spatial_setup_from_samples(*engine.mode, engine.spatial, {}), KW_ERR_HRIR_EMPTY);
}

TEST_P(Binaural, SamplesInMemoryGiveTheSameResponseAsTheFile) {
    HrirFile file;
    file.samples = stereo_frames(1600, left_ramp, [](std::size_t) { return 7; });
    configure(file);
    std::vector<double> from_file(&engine.spatial.spectrum[0][0],
                                  &engine.spatial.spectrum[0][0] + 2 * kBins);
    std::vector<int16_t> left;
    for (std::size_t k = 0; k < 1600; ++k)
        left.push_back(left_ramp(k));
    DecoderState other;
    ASSERT_EQ(decoder_init(other, *mode_by_name(GetParam())), KW_OK);
    ASSERT_EQ(spatial_setup_from_samples(*other.mode, other.spatial, left), KW_OK);
    EXPECT_EQ(std::vector<double>(&other.spatial.spectrum[0][0],
                                  &other.spatial.spectrum[0][0] + 2 * kBins),
              from_file);
}

TEST_P(Binaural, RightChannelHasNoEffect) {
    auto response_with_right = [&](int16_t right) {
        HrirFile file;
        file.samples = stereo_frames(300, left_ramp, [right](std::size_t) { return right; });
        configure(file);
        std::vector<double> response;
        for (int k = 1; k < kNyquist; ++k) {
            response.push_back(engine.spatial.spectrum[k][0]);
            response.push_back(engine.spatial.spectrum[k][1]);
        }
        return response;
    };
    const auto silent_right = response_with_right(0);
    EXPECT_EQ(response_with_right(-32768), silent_right);
}

TEST_P(Binaural, KeepsOnlyTheResponseSpectrumAndSwitchingToThePlainModeFreesIt) {
    configure(impulse_file());
    EXPECT_NE(engine.spatial.spectrum, nullptr);
    EXPECT_EQ(engine.spatial.samples, nullptr);

    ASSERT_EQ(decoder_init(engine, kModeTable[KW_MODE_KWA48V6]), KW_OK);
    EXPECT_EQ(engine.spatial.spectrum, nullptr);
}

TEST_P(Binaural, ApplyingAllocatesNothing) {
    if (!AllocationCounter::available()) GTEST_SKIP() << "allocation counter unavailable here";
    configure(impulse_file());
    fill_spectrum(engine);
    AllocationCounter counter;
    spatial_apply(engine.kernels, *engine.mode, engine.spatial, engine.synthesis.spectrum.get());
    EXPECT_EQ(counter.count(), 0U);
}

TEST_P(Binaural, UnusableFileLeavesNoResponseAndSaysWhy) {
    ASSERT_EQ(decoder_init(engine, *mode_by_name(GetParam())), KW_OK);
    EXPECT_EQ(spatial_setup_from_file(*engine.mode, engine.spatial, "hrir.wav"),
              KW_ERR_HRIR_MISSING);

    HrirFile mono = impulse_file();
    mono.channels = 1;
    EXPECT_EQ(set_up(mono), KW_ERR_HRIR_UNSUPPORTED);
    EXPECT_EQ(engine.spatial.spectrum, nullptr);
    EXPECT_EQ(engine.spatial.samples, nullptr);
}

// A 3D geometry with a transform shorter than the response: only the first fft_size samples of
// the response fit its taps, the rest is cut off.
TEST_F(InTempDir, ResponseLongerThanTheFrameIsCutToTheFftLength) {
    HrirFile file;
    file.samples = stereo_frames(
        1536, [](std::size_t k) { return k == 767 || k == 768 ? 24576 : 0; },
        [](std::size_t) { return 0; });
    write_hrir(file);
    ModeInfo short_frames = kModeTable[KW_MODE_KWA48V63D];
    short_frames.frame_length = short_frames.overlap = 384;
    ASSERT_EQ(decoder_init(engine, short_frames), KW_OK);
    ASSERT_EQ(spatial_setup_from_file(*engine.mode, engine.spatial, "hrir.wav"), KW_OK);
    ASSERT_EQ(engine.mode->fft_size(), 768);
    // Only the impulse at sample 767 remains (the one at 768 would lie past the taps): scaled by
    // 8 x 768, bin k is 4 exp(2 pi i k / 768).
    const double angle = 2.0 * std::numbers::pi / 768.0;
    EXPECT_NEAR(engine.spatial.spectrum[1][0], 4.0 * std::cos(angle), 1e-9);
    EXPECT_NEAR(engine.spatial.spectrum[1][1], 4.0 * std::sin(angle), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Modes, Binaural, ::testing::Values("KWA48V63D", "KWA48V6HQ3D"));

} // namespace
} // namespace spatial_test
