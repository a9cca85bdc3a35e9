// The quality tool's figures against values worked out by hand: the delay of a shifted copy,
// the segmental SNR and log-spectral distance of an exact and of a half-scale copy, the
// distance of two sines that only the periodic window gives, the silence rule, and the WAV
// reader on the layouts the test program writes and refuses.
#include "tools/quality_metrics.h"

#include "support/wav_bytes.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr unsigned kRate = 8000;

// Deterministic white noise of even samples (so that halving is exact), RMS about 0.3 of full
// scale.
std::vector<int16_t> even_noise(std::size_t count) {
    std::vector<int16_t> samples(count);
    uint64_t state = 0x5eed;
    for (auto& s : samples) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double uniform = static_cast<double>(state >> 11) / 9007199254740992.0; // [0, 1)
        s = static_cast<int16_t>(2 * static_cast<int>((uniform - 0.5) * 2.0 * 9000.0));
    }
    return samples;
}

std::vector<int16_t> delayed(const std::vector<int16_t>& signal, long delay) {
    std::vector<int16_t> out(signal.size(), 0);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const long at = static_cast<long>(i) + delay;
        if (at >= 0 && at < static_cast<long>(out.size())) out[at] = signal[i];
    }
    return out;
}

double energy(const std::vector<int16_t>& samples) {
    double sum = 0.0;
    for (int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return sum;
}

// 20 log10(2): the level difference of a signal and its half-scale copy.
const double kHalfScaleDb = 20.0 * std::log10(2.0);

} // namespace

class DelayedCopy : public ::testing::TestWithParam<long> {};

// A copy shifted by d samples (either way) is found at d; once aligned it is exact, so every
// segment sits at the SNR ceiling and the spectra do not differ.
TEST_P(DelayedCopy, IsFoundAndThenMatchesExactly) {
    const long delay = GetParam();
    const auto reference = even_noise(kRate);
    const auto decoded = delayed(reference, delay);
    const auto found = kwq::find_delay(reference, decoded, 400);
    ASSERT_EQ(found.samples, delay);
    // The copy lost |d| samples off one end, so the peak is its own energy E_d and the
    // coefficient E_d / sqrt(E_ref E_d) = sqrt(E_d / E_ref).
    EXPECT_NEAR(found.correlation, std::sqrt(energy(decoded) / energy(reference)), 1e-9);

    const auto aligned = kwq::align(reference, decoded, delay);
    EXPECT_EQ(aligned.reference.size(), reference.size() - std::abs(delay));
    const auto snr =
        kwq::segmental_snr_db(aligned.reference, aligned.decoded, kwq::segsnr_frame_length(kRate));
    const auto lsd = kwq::log_spectral_distance_db(aligned.reference, aligned.decoded,
                                                   kwq::lsd_frame_length(kRate));
    ASSERT_TRUE(snr && lsd);
    EXPECT_DOUBLE_EQ(snr->value_db, kwq::kSegSnrCeilingDb);
    EXPECT_EQ(snr->frames, aligned.reference.size() / 160);
    EXPECT_DOUBLE_EQ(lsd->value_db, 0.0);
    // 256-sample frames with a hop of 128.
    EXPECT_EQ(lsd->frames, (aligned.reference.size() - 256) / 128 + 1);
}

INSTANTIATE_TEST_SUITE_P(Lags, DelayedCopy, ::testing::Values(0L, 40L, 173L, -12L, 400L));

TEST(DelaySearch, StaysWithinTheLagBound) {
    const auto reference = even_noise(kRate);
    const auto decoded = delayed(reference, 300);
    EXPECT_LE(std::abs(kwq::find_delay(reference, decoded, 100).samples), 100);
    const auto against_silence = kwq::find_delay(reference, std::vector<int16_t>(kRate, 0), 100);
    EXPECT_EQ(against_silence.samples, 0);
    EXPECT_EQ(against_silence.correlation, 0.0);
}

// A louder echo far away wins the open search; searched near a known delay, the quieter copy
// there is found instead, and the search keeps to its window on both sides.
TEST(DelaySearch, NearAnExpectedDelayFindsTheCopyThereNotALouderOneFarAway) {
    const auto reference = even_noise(kRate);
    const auto near = delayed(reference, 180);
    const auto far = delayed(reference, 20);
    std::vector<int16_t> decoded(reference.size());
    for (std::size_t i = 0; i < decoded.size(); ++i)
        decoded[i] = static_cast<int16_t>(near[i] / 4 + far[i] / 2);

    EXPECT_EQ(kwq::find_delay(reference, decoded, 400).samples, 20);
    EXPECT_EQ(kwq::find_delay(reference, decoded, 40, 170).samples, 180);
    const auto bounded = kwq::find_delay(reference, decoded, 5, 170).samples;
    EXPECT_GE(bounded, 165);
    EXPECT_LE(bounded, 175);
}

// Halving every sample: each segment's SNR is 10 log10(E / (E/4)) = 20 log10 2 = 6.0206 dB, and
// every bin's power is 6.0206 dB lower, so the RMS of the level difference is the same figure.
TEST(HalfScaleCopy, LosesSixDecibelsInBothFigures) {
    const auto reference = even_noise(kRate);
    std::vector<int16_t> half(reference.size());
    for (std::size_t i = 0; i < half.size(); ++i)
        half[i] = static_cast<int16_t>(reference[i] / 2);

    const auto found = kwq::find_delay(reference, half, 400);
    EXPECT_EQ(found.samples, 0);
    EXPECT_NEAR(found.correlation, 1.0, 1e-9);
    const auto snr = kwq::segmental_snr_db(reference, half, kwq::segsnr_frame_length(kRate));
    const auto lsd = kwq::log_spectral_distance_db(reference, half, kwq::lsd_frame_length(kRate));
    ASSERT_TRUE(snr && lsd);
    EXPECT_NEAR(snr->value_db, kHalfScaleDb, 1e-9);
    EXPECT_NEAR(lsd->value_db, kHalfScaleDb, 1e-9);
}

// A segment of the reference below -60 dBFS takes no part, whatever the decoder put there; a
// segment whose error swamps the signal counts at the floor of -10 dB.
TEST(SegmentalSnr, SkipsSilentReferenceFramesAndClampsAtTheFloor) {
    const std::size_t frame = kwq::segsnr_frame_length(kRate);
    auto reference = even_noise(4 * frame);
    auto decoded = reference;
    // Frame 0: silent reference (peak 20 of 32768 is about -64 dBFS), loud decoded output.
    for (std::size_t i = 0; i < frame; ++i) {
        reference[i] = static_cast<int16_t>(i % 2 ? 20 : -20);
        decoded[i] = 8000;
    }
    // Frame 1: a quieter reference, decoded inverted and tripled: error 16 E, SNR = -12 dB.
    for (std::size_t i = frame; i < 2 * frame; ++i) {
        reference[i] = static_cast<int16_t>(reference[i] / 8);
        decoded[i] = static_cast<int16_t>(-3 * reference[i]);
    }

    const auto snr = kwq::segmental_snr_db(reference, decoded, frame);
    ASSERT_TRUE(snr);
    EXPECT_EQ(snr->frames, 3u);
    EXPECT_NEAR(snr->value_db, (kwq::kSegSnrFloorDb + 2 * kwq::kSegSnrCeilingDb) / 3.0, 1e-9);

    const std::vector<int16_t> silence(4 * frame, 0);
    EXPECT_FALSE(kwq::segmental_snr_db(silence, decoded, frame));
    EXPECT_FALSE(kwq::log_spectral_distance_db(silence, decoded, kwq::lsd_frame_length(kRate)));
}

// A bin the decoder left empty counts at the floor, not at minus infinity: a frame of noise
// against silence differs by the noise's level above the floor, a finite figure.
TEST(LogSpectralDistance, FloorsEmptyBins) {
    const auto reference = even_noise(kRate);
    const std::vector<int16_t> silence(reference.size(), 0);
    const auto lsd =
        kwq::log_spectral_distance_db(reference, silence, kwq::lsd_frame_length(kRate));
    ASSERT_TRUE(lsd);
    EXPECT_TRUE(std::isfinite(lsd->value_db));
    EXPECT_GT(lsd->value_db, 40.0);
    EXPECT_LT(lsd->value_db, -kwq::kLsdFloorDb);
}

// Two sines on different bins. Under the periodic Hann window a sine exactly on bin k has its
// power in bins k-1, k, k+1 only (amplitudes 1/2, 1/4, 1/4 of the sine's, so the side bins sit
// 6.02 dB below the centre) and every other bin is empty, at the floor. A symmetric window
// leaks into every bin and gives another figure, so this pins the window as well as the sum.
TEST(LogSpectralDistance, OfTwoSinesOnDifferentBinsFollowsThePeriodicHannWindow) {
    const std::size_t frame = kwq::lsd_frame_length(kRate); // 256 samples, 129 bins
    constexpr double kAmplitude = 16384.0;                  // half of full scale: -6.02 dB
    const auto sine_on_bin = [&](std::size_t bin) {
        std::vector<int16_t> samples(4 * frame);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(
                std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi *
                                                  static_cast<double>(bin * i) / frame)));
        return samples;
    };
    const auto lsd = kwq::log_spectral_distance_db(sine_on_bin(20), sine_on_bin(60), frame);
    ASSERT_TRUE(lsd);
    EXPECT_EQ(lsd->frames, 7u);

    // Each sine's centre bin stands 84 dB above the other's empty bin, its side bins 78 dB;
    // two sines, three bins each, every other bin equal at the floor.
    const double centre = -kHalfScaleDb - kwq::kLsdFloorDb;
    const double side = centre - kHalfScaleDb;
    const double expected = std::sqrt(2.0 * (centre * centre + 2.0 * side * side) / 129.0);
    EXPECT_NEAR(expected, 17.257, 5e-4);
    // Rounding the sines to 16 bits leaves noise near -117 dB, well under the floor.
    EXPECT_NEAR(lsd->value_db, expected, 1e-4);
}

// One sine at the middle of each 250 Hz band of a 16 kHz signal (bin 4 of the band's eight, on
// 31.25 Hz bins) from from_hz up to below to_hz, each at the given amplitude.
std::vector<int16_t> band_sines(double from_hz, double to_hz, double amplitude) {
    constexpr unsigned kWideRate = 16000;
    std::vector<int16_t> samples(kWideRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double sum = 0.0;
        for (double f = 125.0; f < to_hz; f += 250.0)
            if (f >= from_hz) sum += std::sin(6.283185307179586 * f * i / kWideRate);
        samples[i] = static_cast<int16_t>(amplitude * sum);
    }
    return samples;
}

// The band a decoded signal keeps: up to the edge of the first run of bands within 20 dB of the
// input's, counting only the bands where the input has something.
TEST(Bandwidth, EndsAtTheLastBandKeptWithinTwentyDecibels) {
    constexpr unsigned kWideRate = 16000;
    const auto full = band_sines(0, 8000, 500);
    const std::vector<int16_t> silence(full.size(), 0);
    constexpr double kEdgeOfBand19 = (160 + 0.5) * 31.25; // bins 153..160
    constexpr double kEdgeOfBand15 = (128 + 0.5) * 31.25;
    struct Case {
        const char* name;
        std::vector<int16_t> reference;
        std::vector<int16_t> decoded;
        double bandwidth;
    };
    const Case cases[] = {
        {"kept whole", full, full, 8000.0},
        {"low-passed at 5 kHz", full, band_sines(0, 5000, 500), kEdgeOfBand19},
        {"band-passed from 300 Hz to 5 kHz", full, band_sines(300, 5000, 500), kEdgeOfBand19},
        {"a band kept beyond one lost", full,
         [] {
             auto decoded = band_sines(0, 5000, 500);
             const auto high = band_sines(6000, 6250, 500);
             for (std::size_t i = 0; i < decoded.size(); ++i)
                 decoded[i] = static_cast<int16_t>(decoded[i] + high[i]);
             return decoded;
         }(),
         kEdgeOfBand19},
        {"10 dB down", full, band_sines(0, 8000, 500 / std::sqrt(10.0)), 8000.0},
        {"30 dB down", full, band_sines(0, 8000, 500 / std::sqrt(1000.0)), 0.0},
        {"silent", full, silence, 0.0},
        {"the input's own band", band_sines(0, 4000, 500), band_sines(0, 4000, 500), kEdgeOfBand15},
        {"more than the input has", band_sines(0, 4000, 500), full, kEdgeOfBand15},
    };
    for (const Case& c : cases) {
        const auto found =
            kwq::bandwidth_hz(c.reference, c.decoded, kwq::lsd_frame_length(kWideRate), kWideRate);
        ASSERT_TRUE(found) << c.name;
        EXPECT_NEAR(*found, c.bandwidth, 1e-6) << c.name;
    }
    EXPECT_FALSE(kwq::bandwidth_hz(silence, full, kwq::lsd_frame_length(kWideRate), kWideRate));
}

TEST(WavReader, ReadsPaddedChunksAndTheExtensibleHeaderAndRefusesOtherLayouts) {
    WavBytes plain;
    plain.sample_rate = 16000;
    plain.samples = {1, -2, 3};
    plain.chunks_before_data.push_back({"LIST", {1, 2, 3}}); // odd: followed by a pad byte
    const auto read = kwq::parse_mono_pcm16(plain.bytes());
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.rate, 16000u);
    EXPECT_EQ(read.samples, plain.samples);

    WavBytes extensible = plain;
    extensible.audio_format = 0xfffe;
    // Extension size, valid bits, channel mask, then the PCM sub-format GUID.
    extensible.format_extension = {22, 0, 16, 0, 4,    0, 0, 0,    1, 0,    0,    0,
                                   0,  0, 16, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    EXPECT_EQ(kwq::parse_mono_pcm16(extensible.bytes()).samples, plain.samples);

    WavBytes stereo = plain;
    stereo.channels = 2;
    stereo.samples = {1, 2};
    EXPECT_EQ(kwq::parse_mono_pcm16(stereo.bytes()).error, "not mono");
    WavBytes eight_bit = plain;
    eight_bit.bits = 8;
    EXPECT_EQ(kwq::parse_mono_pcm16(eight_bit.bytes()).error, "not 16-bit");
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(kwq::parse_mono_pcm16(text).error.empty());
}
