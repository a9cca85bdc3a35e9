// Peak selection and peak items on hand-built spectra: the one-pass selection against the
// scan-by-scan procedure (ties included), the position escapes of every mode family, peaks
// dropped when the items run out, and the amplitude, phase and low-rate quantisers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "encoder_test_util.h"

namespace {

using encoder_test::clear_analysis;
using encoder_test::EngineFixture;
using encoder_test::find_strongest_candidate;
using encoder_test::set_bin;

class PeakCoding : public EngineFixture {};

// Puts a raw (unnormalised) transform value on a bin.
void set_raw(EncoderState& engine, int32_t k, double re, double im = 0.0) {
    engine.analysis.spectrum[k][0] = re;
    engine.analysis.spectrum[k][1] = im;
}

TEST_F(PeakCoding, OnlyStrictLocalMaximaAreCandidatesAt8kHz) {
    ASSERT_TRUE(configure("KWA8V6"));
    clear_analysis(engine);
    set_raw(engine, 1, 384.0 * 3); // next to bin 0, which counts as 0
    set_raw(engine, 20, 3000.0);   // a plateau of two equal bins
    set_raw(engine, 21, 0.0, -3000.0);
    set_raw(engine, 30, 600.0, 800.0); // magnitude 1000
    set_raw(engine, 31, 999.0);
    set_raw(engine, 191, 50.0); // next to the Nyquist bin, which counts as 0
    set_raw(engine, 192, 1e6);  // the Nyquist bin itself is never a candidate
    compute_magnitudes(engine.kernels, *engine.mode, engine.analysis);
    mark_candidates(engine.kernels, *engine.mode, engine.analysis);
    for (int32_t k : {1, 30, 191})
        EXPECT_EQ(engine.analysis.candidate[k], 1) << "bin " << k;
    for (int32_t k : {0, 2, 20, 21, 31, 192})
        EXPECT_EQ(engine.analysis.candidate[k], 0) << "bin " << k;
    EXPECT_DOUBLE_EQ(engine.analysis.magnitude[30], 1000.0 / 384);
    EXPECT_EQ(engine.analysis.magnitude[31], 0.0);
    EXPECT_EQ(engine.analysis.magnitude[192], 0.0);
}

// Every length, so that bins fall at each place of any block the marking may take at once, on
// magnitudes with plateaus, zeros and NaN: marks, cleared used flags and normalised magnitudes
// (as bit patterns) all follow the bin-by-bin rule on the raw values, and nothing past the last
// bin before `half` changes.
TEST_F(PeakCoding, LocalMaximaMarksFollowTheRawNeighboursAtEveryLength) {
    ASSERT_TRUE(configure("KWEV6"));
    std::mt19937 rng(11);
    const double values[] = {0.0, 1.0, 2.0, 2.0, 3.0, 700.5, std::nan("")};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
    const auto bins = static_cast<std::size_t>(engine.mode->spectrum_bins());
    const ModeInfo& configured = *engine.mode;
    const int32_t longest = configured.half_fft_size();
    // A row of the same mode with a transform of 2 * half samples.
    ModeInfo row = configured;
    row.overlap = 0;
    engine.mode = &row;
    for (int32_t half = 1; half <= longest; ++half) {
        row.frame_length = 2 * half;
        const double scale = row.fft_size();
        std::vector<double> raw(bins);
        for (double& v : raw)
            v = values[pick(rng)];
        std::copy(raw.begin(), raw.end(), engine.analysis.magnitude.get());
        std::fill_n(engine.analysis.chosen.get(), bins, uint8_t{1});
        std::fill_n(engine.analysis.candidate.get(), bins, uint8_t{7});
        mark_candidates(engine.kernels, *engine.mode, engine.analysis);
        for (std::size_t k = 0; k < bins; ++k) {
            const bool inside = k >= 1 && k < static_cast<std::size_t>(half);
            const bool peak = inside && raw[k - 1] < raw[k] && raw[k + 1] < raw[k];
            const double magnitude = !inside ? raw[k] : peak ? raw[k] / scale : 0.0;
            ASSERT_EQ(engine.analysis.candidate[k], inside ? (peak ? 1 : 0) : 7)
                << "half " << half << " bin " << k;
            ASSERT_EQ(engine.analysis.chosen[k], inside ? 0 : 1) << "half " << half << " bin " << k;
            ASSERT_EQ(std::bit_cast<uint64_t>(engine.analysis.magnitude[k]),
                      std::bit_cast<uint64_t>(magnitude))
                << "half " << half << " bin " << k;
        }
    }
    engine.mode = &configured;
}

TEST_F(PeakCoding, SearchRangeOfEveryModeEndsAtHalfTheTransformAtMost) {
    struct Case {
        int32_t rate;
        const char* name;
        int32_t start, end;
    };
    for (const Case c :
         {Case{8000, "KWAV6", 8, 256}, Case{8000, "KWA8V6", 8, 128}, Case{16000, "KWA16V6", 1, 192},
          Case{16000, "KWA16V6HQ", 1, 280}, Case{32000, "KWA32V6", 1, 256},
          Case{48000, "KWA48V6", 1, 256}, Case{48000, "KWA48V6HQ", 1, 840}}) {
        ASSERT_TRUE(configure(c.name));
        EXPECT_EQ(engine.mode->search_start, c.start) << c.name;
        EXPECT_EQ(engine.mode->search_end, c.end) << c.name;
    }
}

TEST_F(PeakCoding, Hq48BandEnergiesSplitAtBins192And640) {
    ASSERT_TRUE(configure("KWA48V6HQ"));
    clear_analysis(engine);
    set_raw(engine, 0, 1e6); // DC is in no band
    set_raw(engine, 191, 3.0, 4.0);
    set_raw(engine, 192, 12.0);
    set_raw(engine, 639, 0.0, 5.0);
    set_raw(engine, 640, 84.0);
    compute_magnitudes(engine.kernels, *engine.mode, engine.analysis);
    EXPECT_DOUBLE_EQ(engine.analysis.low_band_energy, 5.0);
    EXPECT_DOUBLE_EQ(engine.analysis.high_band_energy, 13.0);
    EXPECT_DOUBLE_EQ(engine.analysis.frame_energy, std::sqrt(25.0 + 144 + 25 + 84 * 84));
    EXPECT_EQ(engine.analysis.magnitude[191], 5.0); // the magnitudes come from the same pass
    EXPECT_EQ(engine.analysis.magnitude[640], 84.0);

    ASSERT_TRUE(configure("KWA16V6HQ")); // the whole spectrum only
    clear_analysis(engine);
    set_raw(engine, 191, 3.0, 4.0);
    compute_magnitudes(engine.kernels, *engine.mode, engine.analysis);
    EXPECT_DOUBLE_EQ(engine.analysis.frame_energy, 5.0);
    EXPECT_EQ(engine.analysis.low_band_energy, 0.0);
}

// Spectra for the selection test: each fills bins [1, half) of a cleared analysis.
using SpectrumMaker = void (*)(EncoderState&, std::mt19937&);

// Few distinct levels, so many bins tie; some bins are not candidates or are zero.
void few_levels(EncoderState& engine, std::mt19937& random) {
    std::uniform_int_distribution<int> level(0, 6);
    for (int32_t k = 1; k < engine.mode->half_fft_size(); ++k) {
        engine.analysis.magnitude[k] = level(random);
        engine.analysis.candidate[k] = level(random) == 0 ? 0 : 1;
    }
}

// Magnitudes spread over 2^-40 to 2^41, many of them powers of two (times 1 or 1.5) and their
// neighbours, so that bins lie on both sides of every boundary a coarse grouping of magnitudes
// could draw.
void wide_range(EncoderState& engine, std::mt19937& random) {
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_int_distribution<int> shape(0, 4);
    std::uniform_real_distribution<double> fraction(1.0, 2.0);
    for (int32_t k = 1; k < engine.mode->half_fft_size(); ++k) {
        const double power = std::ldexp(1.0, exponent(random));
        const double m[] = {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300),
                            1.5 * power, power * fraction(random)};
        engine.analysis.magnitude[k] = m[shape(random)];
    }
}

// The strongest bins are not candidates (or already chosen), so the strongest eligible ones lie
// far below them.
void strongest_ineligible(EncoderState& engine, std::mt19937& random) {
    std::uniform_real_distribution<double> weak(0.0, 10.0);
    std::uniform_int_distribution<int32_t> bin(1, engine.mode->half_fft_size() - 1);
    for (int32_t k = 1; k < engine.mode->half_fft_size(); ++k)
        engine.analysis.magnitude[k] = weak(random);
    for (int i = 0; i < 200; ++i) {
        const int32_t k = bin(random);
        engine.analysis.magnitude[k] = 1000.0 + i;
        (i % 2 == 0 ? engine.analysis.candidate[k] = 0 : engine.analysis.chosen[k] = 1);
    }
}

// Fewer non-zero bins than slots, and values no real spectrum has: infinities, NaN, negative
// numbers and -0.
void sparse_and_odd(EncoderState& engine, std::mt19937& random) {
    const double odd[] = {std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN(),
                          -1e6,
                          -0.0,
                          3.0,
                          std::numeric_limits<double>::denorm_min(),
                          1e300};
    std::uniform_int_distribution<int32_t> bin(1, engine.mode->half_fft_size() - 1);
    for (int i = 0; i < 12; ++i)
        engine.analysis.magnitude[bin(random)] = odd[i % std::size(odd)];
}

TEST_F(PeakCoding, SelectionMatchesRepeatedStrongestCandidateScans) {
    struct Mode {
        int32_t rate;
        const char* name;
    };
    std::mt19937 random(7);
    for (const Mode mode :
         {Mode{8000, "KWA8V6"}, Mode{16000, "KWA16V6"}, Mode{48000, "KWA48V6HQ"}}) {
        SCOPED_TRACE(mode.name);
        ASSERT_TRUE(configure(mode.name));
        for (const SpectrumMaker make :
             {few_levels, wide_range, strongest_ineligible, sparse_and_odd}) {
            for (int trial = 0; trial < 20; ++trial) {
                clear_analysis(engine);
                make(engine, random);
                const std::vector<uint8_t> used_before(engine.analysis.chosen.get(),
                                                       engine.analysis.chosen.get() +
                                                           engine.mode->spectrum_bins());
                const int32_t start = 1 + trial % 9;
                const int32_t end = engine.mode->half_fft_size() - trial;

                // No slot, one slot (its bar moves with every replacement), the mode's count and
                // as many as a frame may code.
                for (const int32_t count : {0, 1, engine.mode->peak_count, kMaxCodedItems}) {
                    std::copy(used_before.begin(), used_before.end(), engine.analysis.chosen.get());
                    for (int32_t i = 0; i < count; ++i) {
                        const int32_t k = find_strongest_candidate(engine, start, end);
                        if (k < 0) break;
                        engine.analysis.chosen[k] = 1;
                    }
                    std::vector<uint8_t> expected_used(engine.analysis.chosen.get(),
                                                       engine.analysis.chosen.get() +
                                                           engine.mode->spectrum_bins());
                    std::copy(used_before.begin(), used_before.end(), engine.analysis.chosen.get());
                    select_peaks(*engine.mode, engine.analysis, start, end, count);
                    EXPECT_EQ(std::vector<uint8_t>(engine.analysis.chosen.get(),
                                                   engine.analysis.chosen.get() +
                                                       engine.mode->spectrum_bins()),
                              expected_used)
                        << count << " peaks, trial " << trial;
                }
            }
        }
    }
}

// Raw bins whose normalised magnitudes (the transform size divides them exactly) sit on and
// next to the edges of half-octave classes, with many ties, fewer non-zero bins than slots, or an
// infinity or NaN among them.
std::vector<double> raw_magnitudes(int32_t bins, double size, int shape, std::mt19937& random) {
    std::uniform_int_distribution<int> exponent(-6, 6);
    std::uniform_int_distribution<int> pick(0, 5);
    std::vector<double> raw(static_cast<std::size_t>(bins), 0.0);
    for (std::size_t k = 1; k < raw.size(); ++k) {
        const double power = std::ldexp(1.0, exponent(random));
        // A power of two, the midpoint below it and below 1.5 times it (where rounding to float
        // meets the next class), and the doubles next to those.
        const double m[] = {power,
                            power * (1 - 0x1p-25),
                            power * (1 - 0x1p-25) - power * 0x1p-52,
                            power * (1.5 - 0x1p-24),
                            power * (1.5 - 0x1p-24) + power * 0x1p-52,
                            1.5 * power};
        raw[k] = m[pick(random)] * size;
    }
    if (shape == 1) // a few levels only: ties across the boundary class
        for (std::size_t k = 1; k < raw.size(); ++k)
            raw[k] = std::ldexp(size, static_cast<int>(k % 3));
    if (shape == 2) // fewer non-zero bins than any mode's slots
        for (std::size_t k = 1; k < raw.size(); ++k)
            raw[k] = k % 29 == 0 ? raw[k] : 0.0;
    if (shape == 3) raw[raw.size() / 2] = std::numeric_limits<double>::infinity();
    if (shape == 4) raw[raw.size() / 3] = std::numeric_limits<double>::quiet_NaN();
    return raw;
}

// The one pass where every bin is a candidate gives the magnitudes, marks and energies of the
// separate stages, and the peak choice of the scan-by-scan definition.
TEST_F(PeakCoding, OnePassAnalysisMatchesTheStagesAndTheDefinition) {
    std::mt19937 random(5);
    for (const char* name : {"KWA16V6", "KWA16V6HQ", "KWA48V6HQ"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(configure(name));
        const ModeInfo& mode = *engine.mode;
        const auto bins = static_cast<std::size_t>(mode.spectrum_bins());
        for (int shape = 0; shape < 5; ++shape) {
            SCOPED_TRACE(shape);
            const std::vector<double> raw =
                raw_magnitudes(mode.half_fft_size(), mode.fft_size(), shape, random);
            const auto load = [&] {
                clear_analysis(engine);
                for (std::size_t k = 1; k < raw.size(); ++k)
                    set_raw(engine, static_cast<int32_t>(k), k % 2 == 0 ? raw[k] : 0.0,
                            k % 2 == 0 ? 0.0 : -raw[k]);
                std::fill_n(engine.analysis.candidate.get(), bins, uint8_t{7});
                std::fill_n(engine.analysis.chosen.get(), bins, uint8_t{7});
            };
            load();
            compute_magnitudes(engine.kernels, mode, engine.analysis);
            mark_candidates(engine.kernels, mode, engine.analysis);
            for (int32_t i = 0; i < std::min(mode.peak_count, kMaxCodedItems); ++i) {
                const int32_t k =
                    find_strongest_candidate(engine, mode.search_start, mode.search_end);
                if (k < 0) break;
                engine.analysis.chosen[k] = 1;
            }
            const Analysis& a = engine.analysis;
            const std::vector<double> magnitude(a.magnitude.get(), a.magnitude.get() + bins);
            const std::vector<uint8_t> candidate(a.candidate.get(), a.candidate.get() + bins);
            const std::vector<uint8_t> chosen(a.chosen.get(), a.chosen.get() + bins);
            const double energies[] = {a.frame_energy, a.low_band_energy, a.high_band_energy};

            load();
            MagnitudeClasses classes;
            measure_candidates(engine.kernels, mode, engine.analysis, classes);
            select_candidate_peaks(engine.kernels, mode, engine.analysis, classes);
            EXPECT_TRUE(std::ranges::equal(
                magnitude, std::span(a.magnitude.get(), bins), [](double x, double y) {
                    return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
                }));
            EXPECT_EQ(std::vector<uint8_t>(a.candidate.get(), a.candidate.get() + bins), candidate);
            EXPECT_EQ(std::vector<uint8_t>(a.chosen.get(), a.chosen.get() + bins), chosen);
            EXPECT_EQ(std::bit_cast<uint64_t>(a.frame_energy),
                      std::bit_cast<uint64_t>(energies[0]));
            EXPECT_EQ(std::bit_cast<uint64_t>(a.low_band_energy),
                      std::bit_cast<uint64_t>(energies[1]));
            EXPECT_EQ(std::bit_cast<uint64_t>(a.high_band_energy),
                      std::bit_cast<uint64_t>(energies[2]));
        }
    }
}

TEST_F(PeakCoding, EqualMagnitudesForTheLastSlotGoToTheLowerBin) {
    ASSERT_TRUE(configure("KWA8V6")); // 10 peaks
    clear_analysis(engine);
    for (int32_t k = 10; k < 19; ++k)
        engine.analysis.magnitude[k] = 50.0 + k;
    engine.analysis.magnitude[40] = 5.0;
    engine.analysis.magnitude[30] = 5.0;
    select_peaks(*engine.mode, engine.analysis, 8, 128, 10);
    EXPECT_EQ(engine.analysis.chosen[30], 1);
    EXPECT_EQ(engine.analysis.chosen[40], 0);
    EXPECT_EQ(find_strongest_candidate(engine, 8, 128), 40);
}

TEST_F(PeakCoding, PositionEscapesOfEveryModeFamily) {
    struct Case {
        int32_t rate;
        const char* name;
        std::vector<int32_t> peaks;
        std::vector<uint32_t> positions;
        std::vector<bool> carries;
    };
    const Case cases[] = {
        {16000, "KWA16V6", {3, 20, 21}, {3, 0, 3, 1}, {true, false, true, true}},
        {8000, "KWA8V6", {30}, {0}, {true}},
        {8000, "KWA8V6", {45}, {0, 15}, {false, true}},
        {8000, "KWAV6", {45}, {0, 15}, {false, true}},
        {16000, "KWA16V6HQ", {24}, {7}, {true}},
        {16000, "KWA16V6HQ", {25}, {7, 1}, {false, true}},
        {48000, "KWA48V6HQ", {3, 15, 39, 45}, {3, 0, 7, 6}, {true, true, true, true}},
        {32000, "KWA32V6", {7, 21, 49}, {7, 0, 0, 0}, {true, true, false, true}},
        // Neighbours inside and across the eight-flag words the walk reads, and the last bins
        // (280 in all), which lie past the last whole word.
        {16000,
         "KWA16V6HQ",
         {1, 2, 8, 9, 15, 16, 17, 270, 276, 279},
         {1, 1, 6, 1, 6, 1, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 1, 6, 3},
         {true,  true,  true,  true,  true,  true,  true,  false, false, false, false,
          false, false, false, false, false, false, false, true,  true,  true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" first peak ") + std::to_string(c.peaks[0]));
        ASSERT_TRUE(configure(c.name));
        clear_analysis(engine);
        for (int32_t k : c.peaks) {
            set_bin(engine, k, 100.0);
            engine.analysis.chosen[k] = 1;
        }
        FrameFields items{};
        make_peak_items(*engine.mode, engine.scales, engine.tables, engine.analysis, items);
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            EXPECT_EQ(items.positions[i], c.positions[i]) << "item " << i;
            EXPECT_EQ(items.amplitudes[i] != 0, c.carries[i]) << "item " << i;
        }
        for (std::size_t i = c.positions.size(); i < kMaxCodedItems; ++i)
            EXPECT_EQ(items.positions[i] | items.amplitudes[i] | items.phases[i], 0u)
                << "item " << i;
        for (int32_t k : c.peaks)
            EXPECT_EQ(engine.analysis.magnitude[k], 0.0) << "bin " << k;
    }
}

TEST_F(PeakCoding, PeaksThatDoNotFitAreLeftToTheGroups) {
    ASSERT_TRUE(configure("KWA16V6")); // 30 items, code 0 moves 14 bins
    clear_analysis(engine);
    for (int32_t k = 1; k <= 28; ++k) {
        set_bin(engine, k, 100.0);
        engine.analysis.chosen[k] = 1;
    }
    // 122 bins on: 8 escapes and a carrying item would be needed, only 2 slots are left.
    for (int32_t k : {150, 151}) {
        set_bin(engine, k, 100.0);
        engine.analysis.chosen[k] = 1;
    }
    FrameFields items{};
    make_peak_items(*engine.mode, engine.scales, engine.tables, engine.analysis, items);
    for (int32_t i = 0; i < 28; ++i)
        EXPECT_EQ(items.positions[i], 1u);
    for (int32_t i = 28; i < 30; ++i) {
        EXPECT_EQ(items.positions[i], 0u);
        EXPECT_EQ(items.amplitudes[i], 0u);
    }
    EXPECT_EQ(engine.analysis.magnitude[150], 100.0);
    EXPECT_EQ(engine.analysis.magnitude[151], 100.0);

    select_groups(engine.kernels, *engine.mode, engine.analysis, engine.groups, 1, 192);
    FrameFields list{};
    make_group_list(*engine.mode, engine.groups, list);
    EXPECT_EQ(list.groups[0], 18u); // bins 144..151
    EXPECT_EQ(engine.groups.energy[0], 0.0);
}

TEST_F(PeakCoding, AmplitudeCodesTruncateAndStartAboveOne) {
    ASSERT_TRUE(configure("KWA16V6")); // scale 63 / log10(32767)
    EXPECT_EQ(quantise_peak_amplitude(engine.scales, engine.tables.peak_amplitude_codes, 0.0), 0u);
    EXPECT_EQ(quantise_peak_amplitude(engine.scales, engine.tables.peak_amplitude_codes, 1.0), 0u);
    EXPECT_EQ(quantise_peak_amplitude(engine.scales, engine.tables.peak_amplitude_codes, 1.17),
              0u); // code 1 starts at about 1.179
    EXPECT_EQ(quantise_peak_amplitude(engine.scales, engine.tables.peak_amplitude_codes, 1.18), 1u);
    EXPECT_EQ(quantise_peak_amplitude(engine.scales, engine.tables.peak_amplitude_codes, 32766.0),
              62u);
    EXPECT_EQ(quantise_peak_amplitude(engine.scales, engine.tables.peak_amplitude_codes, 32767.5),
              63u);
}

TEST_F(PeakCoding, PhaseCodesTruncateTowardZero) {
    ASSERT_TRUE(configure("KWA16V6")); // scale 15 / pi, sign 16
    clear_analysis(engine);
    struct Case {
        double angle;
        uint32_t code;
    };
    for (const Case c : {Case{-0.2, 0}, Case{0.2, 0}, Case{0.3, 1}, Case{-0.3, 16 | 1},
                         Case{3.14159, 14}, Case{-3.14159, 16 | 14}}) {
        set_bin(engine, 5, 10.0, c.angle);
        EXPECT_EQ(quantise_phase(*engine.mode, engine.scales, engine.tables.phase_steps,
                                 engine.analysis, 5),
                  c.code)
            << "angle " << c.angle;
    }
    ASSERT_TRUE(configure("KWA8V6")); // scale 7 / pi, sign 8
    clear_analysis(engine);
    set_bin(engine, 5, 10.0, -0.5);
    EXPECT_EQ(
        quantise_phase(*engine.mode, engine.scales, engine.tables.phase_steps, engine.analysis, 5),
        8u | 1u);
}

TEST_F(PeakCoding, LowRateRemapToThreeBits) {
    const uint32_t expected[] = {0, 0, 1, 1, 2, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7};
    for (uint32_t code = 0; code < 16; ++code)
        EXPECT_EQ(remap_low_rate_amplitude(code), expected[code]) << "code " << code;

    ASSERT_TRUE(configure("KWAV6"));
    FrameFields items{};
    items.amplitudes[0] = 12;
    items.amplitudes[15] = 6;
    remap_low_rate_amplitudes(*engine.mode, items);
    EXPECT_EQ(items.amplitudes[0], 7u);
    EXPECT_EQ(items.amplitudes[15], 3u);
}

} // namespace
