// The bit reader and the spectrum rebuild: positions, levels, phases, group values, the clamp at
// the top of the spectrum, the HQ energy normalisation and the frames of corrupt group numbers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>

#include "decoder/decode_frame.h"
#include "decoder_fixture.h"

namespace decoder_test {
namespace {

constexpr double kPi = 3.141592654;
using Bins = std::vector<std::complex<double>>;

// Level of a code on the logarithmic scale that puts code `top` at 32767.
double level(uint32_t code, double top) {
    return std::pow(32767.0, code / top);
}

void expect_bin(const Bins& bins, int k, std::complex<double> expected) {
    const double tolerance = 1e-9 * std::max(1.0, std::abs(expected));
    EXPECT_NEAR(bins.at(k).real(), expected.real(), tolerance) << "bin " << k;
    EXPECT_NEAR(bins.at(k).imag(), expected.imag(), tolerance) << "bin " << k;
}

class SpectrumRebuild : public DecoderTest {};

TEST_F(SpectrumRebuild, HqPositionCodesLevelsAndPhases) {
    configure("KWA16V6HQ");
    const Bins bins = rebuilt_spectrum(engine, build_frame(engine, {.positions = {3, 0, 7, 6},
                                                                    .amplitudes = {63, 1, 63, 63},
                                                                    .phases = {15, 31, 0, 0},
                                                                    .energies = {0}}));
    // An energy word of 0 leaves the frame as decoded.
    expect_bin(bins, 3, std::polar(32767.0, kPi));
    expect_bin(bins, 15, std::polar(level(1, 63), -kPi));
    EXPECT_NEAR(std::abs(bins[15]), 1.179, 1e-3);
    expect_bin(bins, 39, 32767.0);
    expect_bin(bins, 45, 32767.0);
    // The 42 trailing all-zero items move 12 bins each until they stop at the top.
    for (int k = 46; k < engine.mode->spectrum_bins(); ++k)
        expect_bin(bins, k, 0.0);
}

TEST_F(SpectrumRebuild, PlainEscapeItemErasesTheGroupValueUnderIt) {
    configure("KWA16V6");
    // Group 1 covers bins 8..15: its quads start at 8 and 12.
    const Bins bins =
        rebuilt_spectrum(engine, build_frame(engine, {.positions = {0, 3},
                                                      .amplitudes = {0, 63},
                                                      .phases = {0, 0},
                                                      .groups = {1, 2},
                                                      .records = {{1, 4 | 2}, {2, 3}, {3, 1}}}));
    expect_bin(bins, 9, {0.0, -level(2, 7)});
    EXPECT_NEAR(level(2, 7), 19.5, 0.05);
    expect_bin(bins, 14, 0.0); // 86.1 from the quad pass, erased by the escape item
    expect_bin(bins, 17, 32767.0);
    expect_bin(bins, 16 + 3, {0.0, level(1, 7)}); // group 2, first quad
    EXPECT_NEAR(level(1, 7), 4.42, 0.01);
    EXPECT_NEAR(level(3, 7), 86.1, 0.05);
    // Trailing items clear every 14th bin from 17 on.
    expect_bin(bins, 31, 0.0);
}

TEST_F(SpectrumRebuild, NarrowbandPeakAndGroupLevels) {
    configure("KWA8V6");
    const Bins bins = rebuilt_spectrum(engine, build_frame(engine, {.positions = {0},
                                                                    .amplitudes = {15},
                                                                    .phases = {0},
                                                                    .groups = {0, 5, 6, 7},
                                                                    .records = {{1, 31}, {0, 1}}}));
    expect_bin(bins, 30, 65534.0); // code 0 moves 30 bins; gain 2
    expect_bin(bins, 1, {0.0, -65534.0});
    expect_bin(bins, 2, {0.0, 2.0 * level(1, 15)});
    expect_bin(bins, 0, 0.0);
}

TEST_F(SpectrumRebuild, LowRateAmplitudesAreRemapped) {
    configure("KWAV6");
    const Bins bins =
        rebuilt_spectrum(engine, build_frame(engine, {.positions = std::vector<uint32_t>(8, 15),
                                                      .amplitudes = {0, 1, 2, 3, 4, 5, 6, 7}}));
    const uint32_t remapped[] = {0, 2, 4, 6, 7, 8, 9, 10};
    for (int j = 0; j < 8; ++j) {
        const double expected = remapped[j] == 0 ? 0.0 : 2.0 * level(remapped[j], 15);
        expect_bin(bins, 15 * (j + 1), {0.0, expected});
    }
    EXPECT_NEAR(bins[120].imag(), 2.0 * 1024, 2.0);
}

TEST_F(SpectrumRebuild, PeaksPushedPastTheTopLandThereWithLevelZero) {
    configure("KWAV6");
    const Bins bins =
        rebuilt_spectrum(engine, build_frame(engine, {.amplitudes = std::vector<uint32_t>(16, 7)}));
    for (int k = 30; k <= 300; k += 30)
        EXPECT_GT(bins[k].imag(), 2000.0) << k;
    expect_bin(bins, 320, 0.0);
    const double total = std::accumulate(bins.begin(), bins.end(), 0.0,
                                         [](double s, auto b) { return s + std::norm(b); });
    EXPECT_NEAR(total, 10 * std::pow(2.0 * level(10, 15), 2), 1e-3 * total);
}

TEST_F(SpectrumRebuild, KweFrameIsTheLowRateFrameAfterItsHeaderByte) {
    std::mt19937 random(7);
    std::vector<uint8_t> payload(14);
    for (auto& b : payload)
        b = static_cast<uint8_t>(random());

    configure("KWAV6");
    const Bins low_rate = rebuilt_spectrum(engine, payload);
    std::vector<uint8_t> fifteen(15, 0x5A);
    std::copy(payload.begin(), payload.end(), fifteen.begin() + 1);
    EXPECT_EQ(rebuilt_spectrum(engine, fifteen),
              Bins(engine.mode->spectrum_bins())); // wrong length: not parsed

    configure("KWEV6");
    EXPECT_EQ(rebuilt_spectrum(engine, fifteen), low_rate);
    fifteen[0] = 0x00;
    EXPECT_EQ(rebuilt_spectrum(engine, fifteen), low_rate);
    EXPECT_EQ(rebuilt_spectrum(engine, payload), Bins(engine.mode->spectrum_bins()));
}

TEST_F(SpectrumRebuild, HqBandsAreScaledToTheirEnergyWords) {
    configure("KWA48V6HQ");
    const int n = engine.mode->fft_size(); // 1680
    // Two peaks in the low band (bins 5 and 10) and a group value on the DC bin.
    FrameCodes codes{
        .positions = {5, 5}, .amplitudes = {63, 63}, .phases = {0, 8}, .records = {{0, 3}}};
    codes.energies = {0, static_cast<uint32_t>(n * 500), 12345};
    Bins bins = rebuilt_spectrum(engine, build_frame(engine, codes));
    const double gain_low = 500.0 / (32767.0 * std::sqrt(2.0));
    expect_bin(bins, 5, 32767.0 * gain_low);
    expect_bin(bins, 10, std::polar(32767.0 * gain_low, 8 / (15 / kPi)));
    expect_bin(bins, 0, {0.0, level(3, 7)}); // never scaled
    for (int k = 192; k < engine.mode->half_fft_size(); ++k)
        expect_bin(bins, k, 0.0); // silent band

    // E_all then brings bins 1..half-1 to its energy, on top of the band scaling.
    codes.energies[0] = static_cast<uint32_t>(n * 50);
    bins = rebuilt_spectrum(engine, build_frame(engine, codes));
    double power = 0.0;
    for (int k = 1; k < engine.mode->half_fft_size(); ++k)
        power += std::norm(bins[k]);
    EXPECT_NEAR(n * std::sqrt(power), n * 50.0, 1e-6 * n * 50.0);
    expect_bin(bins, 0, {0.0, level(3, 7)});

    // A word of 0 and an all-zero band both leave the decoded values alone.
    codes.energies = {0, 0, 0};
    bins = rebuilt_spectrum(engine, build_frame(engine, codes));
    expect_bin(bins, 5, 32767.0);
}

// The normalisation as the format states it: each band's power summed over every one of its
// bins in order, then the band scaled to its word (a band of no power, or a word of 0, left alone).
void normalise_every_bin(const ModeInfo& mode, const std::vector<uint32_t>& energies, Bins& bins) {
    auto scale_band = [&](int32_t first, int32_t end, uint32_t energy) {
        double sum = 0.0;
        for (int32_t k = first; k < end; ++k)
            sum += bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
        const double decoded = mode.fft_size() * std::sqrt(sum);
        if (!(decoded > 0.0)) return;
        const double gain = energy / decoded;
        if (!(gain > 0.0)) return;
        for (int32_t k = first; k < end; ++k)
            bins[k] = {bins[k].real() * gain, bins[k].imag() * gain};
    };
    const int32_t half = mode.half_fft_size();
    if (mode.energy_words == EnergyWords::whole_and_two_bands) {
        const int32_t upper = std::min(half, kHighBandEnd);
        scale_band(1, std::min(kLowBandEnd, upper), energies[1]);
        scale_band(kLowBandEnd, upper, energies[2]);
    }
    scale_band(1, half, energies[0]);
}

// The rebuild scales only the bins it wrote. Frames of random codes (group numbers past the
// spectrum, peaks pushed past its top, peaks on group values, written bins at either end of a
// 64-bit word) give every bin the bits of the normalisation over every bin.
TEST_F(SpectrumRebuild, NormalisationOverTheWrittenBinsIsTheOneOverEveryBin) {
    std::mt19937 random(7);
    for (const char* name : {"KWA16V6HQ", "KWA48V6HQ", "KWA48V6HQ3D"}) {
        configure(name);
        const ModeInfo& mode = *engine.mode;
        const QuantiserSet& q = *mode.quantiser;
        auto codes_of = [&](int32_t count, int32_t bits) {
            const uint32_t mask = bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;
            std::vector<uint32_t> codes(static_cast<std::size_t>(count));
            for (uint32_t& code : codes)
                code = static_cast<uint32_t>(random()) & mask;
            return codes;
        };
        for (int frame = 0; frame < 40; ++frame) {
            SCOPED_TRACE(testing::Message() << name << " frame " << frame);
            FrameCodes codes{
                .positions = codes_of(mode.peak_count, frame % 4 == 0 ? 2 : q.peak_position_bits),
                .amplitudes = codes_of(mode.peak_count, mode.peak_amplitude_bits),
                .phases = codes_of(mode.phased_peak_count, q.peak_phase_bits),
                .groups = codes_of(mode.selected_group_count, q.group_index_bits)};
            const int32_t records = pair_record_count(engine) + quad_record_count(engine);
            const std::vector<uint32_t> offsets = codes_of(records, 2);
            const std::vector<uint32_t> magnitudes = codes_of(records, q.group_magnitude_bits);
            for (int32_t r = 0; r < records; ++r)
                codes.records.push_back({offsets[r], magnitudes[r]});
            codes.energies = {0, 0, 0};
            Bins expected = rebuilt_spectrum(engine, build_frame(engine, codes));
            codes.energies = codes_of(3, 32);
            if (frame % 5 == 0) codes.energies[frame % 3] = 0;
            normalise_every_bin(mode, codes.energies, expected);
            const Bins bins = rebuilt_spectrum(engine, build_frame(engine, codes));
            for (std::size_t k = 0; k < bins.size(); ++k) {
                ASSERT_EQ(std::bit_cast<uint64_t>(bins[k].real()),
                          std::bit_cast<uint64_t>(expected[k].real()))
                    << "bin " << k;
                ASSERT_EQ(std::bit_cast<uint64_t>(bins[k].imag()),
                          std::bit_cast<uint64_t>(expected[k].imag()))
                    << "bin " << k;
            }
        }
    }
}

TEST_F(SpectrumRebuild, Hq48CodesItsFirstTenGroupsByPairsAndTheRestByQuads) {
    configure("KWA48V6HQ");
    // Groups 0..9 give 80 pair records, groups 10..40 then 124 quad records.
    FrameCodes codes{.energies = {0, 0, 0}};
    codes.records.assign(204, Record{});
    codes.records[79] = {1, 2};     // group 9, last pair (158, 159): bin 159
    codes.records[80] = {3, 4 | 1}; // group 10, first quad (160..163): bin 163
    codes.records[203] = {2, 3};    // group 40, last quad (652..655): bin 654
    const Bins bins = rebuilt_spectrum(engine, build_frame(engine, codes));
    expect_bin(bins, 159, {0.0, level(2, 7)});
    expect_bin(bins, 163, {0.0, -level(1, 7)});
    expect_bin(bins, 654, {0.0, level(3, 7)});
    expect_bin(bins, 160, 0.0);
}

TEST_F(SpectrumRebuild, GroupNumberPastTheSpectrumWritesNothingAndKeepsFieldsAligned) {
    configure("KWA16V6HQ");
    ASSERT_EQ(engine.mode->group_count(), 35); // groups 0..34 cover bins 0..279
    FrameCodes codes{.positions = std::vector<uint32_t>(46, 7), .groups = {35, 63, 1}};
    // Records of groups 35 and 63 (4 pairs each) would set bins 280..287 and 504..511.
    codes.records.assign(8, Record{0, 3});
    codes.records.push_back({1, 2}); // group 1: bin 9
    codes.energies = {0};
    const Bins bins = rebuilt_spectrum(engine, build_frame(engine, codes));
    expect_bin(bins, 9, {0.0, level(2, 7)});
    expect_bin(bins, 280, 0.0);
}

} // namespace
} // namespace decoder_test
