// Configuration of every mode from the mode table, failed configurations, teardown, the window
// and the switching between modes.
#include "engine_fixture.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "spatial/spatial.h"

namespace {

struct ModeRow {
    const char* name;
    int32_t rate;
    int32_t frame_length, overlap, fft_size, spectrum_bins, frame_bytes, frame_header_bytes;
    int32_t peak_count, phased_peak_count, group_width;
    int32_t group_count; // -1: no groups in this mode
    int32_t selected_group_count, group_coding_scheme, fixed_group_selection, peak_delta_escape;
    int32_t capacity, group_magnitude_max, local_maxima_only;
    int32_t input_fir, output_fir, output_lowpass, spatial;
};

constexpr ModeRow kModes[] = {
    {.name = "KWAV6",
     .rate = 8000,
     .frame_length = 320,
     .overlap = 320,
     .fft_size = 640,
     .spectrum_bins = 321,
     .frame_bytes = 14,
     .frame_header_bytes = 0,
     .peak_count = 16,
     .phased_peak_count = 0,
     .group_width = 2,
     .group_count = -1,
     .selected_group_count = 0,
     .group_coding_scheme = 1,
     .fixed_group_selection = 0,
     .peak_delta_escape = 15,
     .capacity = 22,
     .group_magnitude_max = 3,
     .local_maxima_only = 1,
     .input_fir = 1,
     .output_fir = 0,
     .output_lowpass = 1,
     .spatial = 0},
    {.name = "KWEV6",
     .rate = 8000,
     .frame_length = 320,
     .overlap = 320,
     .fft_size = 640,
     .spectrum_bins = 321,
     .frame_bytes = 15,
     .frame_header_bytes = 1,
     .peak_count = 16,
     .phased_peak_count = 0,
     .group_width = 2,
     .group_count = -1,
     .selected_group_count = 0,
     .group_coding_scheme = 1,
     .fixed_group_selection = 0,
     .peak_delta_escape = 15,
     .capacity = 22,
     .group_magnitude_max = 3,
     .local_maxima_only = 1,
     .input_fir = 1,
     .output_fir = 0,
     .output_lowpass = 1,
     .spatial = 0},
    {.name = "KWA8V6",
     .rate = 8000,
     .frame_length = 256,
     .overlap = 128,
     .fft_size = 384,
     .spectrum_bins = 193,
     .frame_bytes = 24,
     .frame_header_bytes = 0,
     .peak_count = 10,
     .phased_peak_count = 10,
     .group_width = 4,
     .group_count = 48,
     .selected_group_count = 4,
     .group_coding_scheme = 1,
     .fixed_group_selection = 0,
     .peak_delta_escape = 15,
     .capacity = 13,
     .group_magnitude_max = 15,
     .local_maxima_only = 1,
     .input_fir = 1,
     .output_fir = 1,
     .output_lowpass = 0,
     .spatial = 0},
    {.name = "KWA16V6",
     .rate = 16000,
     .frame_length = 512,
     .overlap = 256,
     .fft_size = 768,
     .spectrum_bins = 385,
     .frame_bytes = 73,
     .frame_header_bytes = 0,
     .peak_count = 30,
     .phased_peak_count = 30,
     .group_width = 8,
     .group_count = 48,
     .selected_group_count = 10,
     .group_coding_scheme = 2,
     .fixed_group_selection = 0,
     .peak_delta_escape = 7,
     .capacity = 41,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 0},
    {.name = "KWA16V6HQ",
     .rate = 16000,
     .frame_length = 512,
     .overlap = 48,
     .fft_size = 560,
     .spectrum_bins = 281,
     .frame_bytes = 129,
     .frame_header_bytes = 0,
     .peak_count = 46,
     .phased_peak_count = 46,
     .group_width = 8,
     .group_count = 35,
     .selected_group_count = 16,
     .group_coding_scheme = 1,
     .fixed_group_selection = 0,
     .peak_delta_escape = 6,
     .capacity = 63,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 0},
    {.name = "KWA32V6",
     .rate = 32000,
     .frame_length = 1024,
     .overlap = 512,
     .fft_size = 1536,
     .spectrum_bins = 769,
     .frame_bytes = 96,
     .frame_header_bytes = 0,
     .peak_count = 36,
     .phased_peak_count = 36,
     .group_width = 16,
     .group_count = 48,
     .selected_group_count = 10,
     .group_coding_scheme = 2,
     .fixed_group_selection = 0,
     .peak_delta_escape = 7,
     .capacity = 49,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 0},
    {.name = "KWA48V6",
     .rate = 48000,
     .frame_length = 1536,
     .overlap = 768,
     .fft_size = 2304,
     .spectrum_bins = 1153,
     .frame_bytes = 96,
     .frame_header_bytes = 0,
     .peak_count = 36,
     .phased_peak_count = 36,
     .group_width = 16,
     .group_count = 72,
     .selected_group_count = 10,
     .group_coding_scheme = 2,
     .fixed_group_selection = 0,
     .peak_delta_escape = 7,
     .capacity = 49,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 0},
    {.name = "KWA48V6HQ",
     .rate = 48000,
     .frame_length = 1536,
     .overlap = 144,
     .fft_size = 1680,
     .spectrum_bins = 841,
     .frame_bytes = 256,
     .frame_header_bytes = 0,
     .peak_count = 72,
     .phased_peak_count = 72,
     .group_width = 16,
     .group_count = 52,
     .selected_group_count = 41,
     .group_coding_scheme = 5,
     .fixed_group_selection = 1,
     .peak_delta_escape = 6,
     .capacity = 99,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 0},
    {.name = "KWA48V63D",
     .rate = 48000,
     .frame_length = 1536,
     .overlap = 1536,
     .fft_size = 3072,
     .spectrum_bins = 1537,
     .frame_bytes = 96,
     .frame_header_bytes = 0,
     .peak_count = 36,
     .phased_peak_count = 36,
     .group_width = 16,
     .group_count = 96,
     .selected_group_count = 10,
     .group_coding_scheme = 2,
     .fixed_group_selection = 0,
     .peak_delta_escape = 7,
     .capacity = 49,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 1},
    {.name = "KWA48V6HQ3D",
     .rate = 48000,
     .frame_length = 1536,
     .overlap = 1536,
     .fft_size = 3072,
     .spectrum_bins = 1537,
     .frame_bytes = 256,
     .frame_header_bytes = 0,
     .peak_count = 72,
     .phased_peak_count = 72,
     .group_width = 16,
     .group_count = 96,
     .selected_group_count = 41,
     .group_coding_scheme = 5,
     .fixed_group_selection = 1,
     .peak_delta_escape = 6,
     .capacity = 99,
     .group_magnitude_max = 3,
     .local_maxima_only = 0,
     .input_fir = 0,
     .output_fir = 0,
     .output_lowpass = 0,
     .spatial = 1},
};

// Keeps test names and failure messages readable.
void PrintTo(const ModeRow& row, std::ostream* os) {
    *os << row.name << " at " << row.rate << " Hz";
}

class ModeTable : public EngineTest, public ::testing::WithParamInterface<ModeRow> {};

} // namespace

TEST_P(ModeTable, ConfiguresEveryParameterAndBuffer) {
    const ModeRow& m = GetParam();
    ASSERT_EQ(configure(m.name), KW_OK);
    const EncoderState& e = encoder;
    const DecoderState& d = decoder;
    ASSERT_TRUE(e.ready && d.ready);
    // Both sides read their mode's row, not a copy.
    ASSERT_EQ(e.mode, mode_by_name(m.name));
    ASSERT_EQ(d.mode, e.mode);
    const ModeInfo& row = *e.mode;
    EXPECT_EQ(row.sample_rate, m.rate);
    EXPECT_STREQ(row.name, m.name);
    EXPECT_EQ(row.frame_length, m.frame_length);
    EXPECT_EQ(row.overlap, m.overlap);
    EXPECT_EQ(row.fft_size(), m.fft_size);
    EXPECT_EQ(row.half_fft_size(), m.fft_size / 2);
    EXPECT_EQ(row.spectrum_bins(), m.spectrum_bins);
    EXPECT_EQ(row.frame_bytes, m.frame_bytes);
    EXPECT_EQ(row.header_bytes, m.frame_header_bytes);
    EXPECT_EQ(row.peak_count, m.peak_count);
    EXPECT_EQ(row.phased_peak_count, m.phased_peak_count);
    EXPECT_EQ(row.group_width, m.group_width);
    EXPECT_EQ(row.group_coding(), m.group_count >= 0);
    if (m.group_count >= 0) {
        EXPECT_EQ(row.group_count(), m.group_count);
        EXPECT_EQ(row.group_selection,
                  m.fixed_group_selection == 1 ? GroupSelection::fixed : GroupSelection::strongest);
        // Scheme 1 codes every entry by pairs, 2 by quads, 5 the first ten by pairs.
        const int32_t pairs = m.group_coding_scheme == 1   ? m.selected_group_count
                              : m.group_coding_scheme == 5 ? 10
                                                           : 0;
        EXPECT_EQ(row.pair_groups, pairs);
    }
    EXPECT_EQ(row.selected_group_count, m.selected_group_count);
    EXPECT_EQ(row.peak_delta_escape, m.peak_delta_escape);
    EXPECT_EQ(row.group_magnitude_max, m.group_magnitude_max);
    EXPECT_EQ(row.local_maxima_only, m.local_maxima_only == 1);

    // The quantiser set follows the band: narrowband for every 8000 Hz mode.
    const double decades = std::log10(32767.0);
    const QuantiserSet& q = *row.quantiser;
    if (m.rate == 8000) {
        EXPECT_EQ(q.peak_position_bits, 4);
        EXPECT_EQ(row.peak_amplitude_bits, m.frame_length == 320 ? 3 : 4);
        EXPECT_EQ(q.peak_phase_bits, 4);
        EXPECT_DOUBLE_EQ(e.scales.peak_amplitude, 15.0 / decades);
        EXPECT_DOUBLE_EQ(e.scales.phase, 2.228169202995596);
        EXPECT_EQ(q.phase_sign_mask, 8);
        EXPECT_EQ(q.phase_magnitude_mask, 7);
        EXPECT_EQ(q.spectrum_gain, 2.0);
        EXPECT_EQ(q.group_magnitude_bits, 5);
        EXPECT_EQ(q.group_sign_mask, 16);
        EXPECT_EQ(q.group_magnitude_mask, 15);
        EXPECT_DOUBLE_EQ(e.scales.group_magnitude, 15.0 / decades);
    } else {
        EXPECT_EQ(q.peak_position_bits, 3);
        EXPECT_EQ(row.peak_amplitude_bits, 6);
        EXPECT_EQ(q.peak_phase_bits, 5);
        EXPECT_DOUBLE_EQ(e.scales.peak_amplitude, 63.0 / decades);
        EXPECT_DOUBLE_EQ(e.scales.phase, 4.774648292133421);
        EXPECT_EQ(q.phase_sign_mask, 16);
        EXPECT_EQ(q.phase_magnitude_mask, 15);
        EXPECT_EQ(q.spectrum_gain, 1.0);
        EXPECT_EQ(q.group_magnitude_bits, 3);
        EXPECT_EQ(q.group_sign_mask, 4);
        EXPECT_EQ(q.group_magnitude_mask, 3);
        EXPECT_DOUBLE_EQ(e.scales.group_magnitude, 1.550237661228835);
    }
    EXPECT_EQ(q.group_index_bits, 6);
    EXPECT_EQ(q.group_index_max, 63);

    // Filters, spatial data and the buffers that only some modes have.
    EXPECT_EQ(row.input_fir, m.input_fir == 1);
    EXPECT_EQ(row.output_fir, m.output_fir == 1);
    EXPECT_EQ(row.output_lowpass, m.output_lowpass == 1);
    EXPECT_EQ(row.spatial, m.spatial == 1);
    EXPECT_EQ(d.scales.peak_amplitude, e.scales.peak_amplitude);
    EXPECT_EQ(d.scales.phase, e.scales.phase);
    EXPECT_EQ(d.scales.group_magnitude, e.scales.group_magnitude);
    EXPECT_EQ(e.input_fir != nullptr, m.input_fir == 1);
    EXPECT_EQ(d.filters.fir != nullptr, m.output_fir == 1);
    EXPECT_EQ(d.spatial.spectrum != nullptr, m.spatial == 1);
    EXPECT_EQ(d.spatial.samples, nullptr);
    EXPECT_EQ(e.groups.energy != nullptr, m.group_count >= 0);
    EXPECT_EQ(e.groups.selected != nullptr, m.group_count >= 0);
    const bool kwe = m.frame_header_bytes == 1;
    EXPECT_EQ(d.kwe_conceal.saved != nullptr, kwe);
    EXPECT_EQ(e.kwe.values != nullptr, kwe);
    EXPECT_EQ(e.kwe.flags != nullptr, kwe);
    EXPECT_TRUE(e.framing.window && e.framing.memory && e.framing.input && e.analysis.spectrum &&
                e.analysis.magnitude && e.analysis.chosen && e.analysis.candidate &&
                e.forward_plan);
    EXPECT_TRUE(d.synthesis.window && d.synthesis.tail && d.synthesis.spectrum &&
                d.synthesis.output && d.synthesis.inverse_plan);
}

INSTANTIATE_TEST_SUITE_P(AllModes, ModeTable, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EngineTest, ConfigurationBeyondTheLimitsLeavesBothSidesEmpty) {
    // Rows no mode has: more peaks or groups than a frame can code, and filters asked for at a
    // rate their taps were not made for (KWA8V6 filters on both sides).
    ModeInfo too_many_peaks = kModeTable[KW_MODE_KWA16V6];
    too_many_peaks.peak_count = too_many_peaks.phased_peak_count = kMaxCodedItems + 1;
    ModeInfo too_many_groups = kModeTable[KW_MODE_KWA8V6];
    too_many_groups.selected_group_count = 49; // 48 groups of 4 bins
    ModeInfo filters_off_rate = kModeTable[KW_MODE_KWA8V6];
    filters_off_rate.sample_rate = 16000;
    for (const ModeInfo* mode : {&too_many_peaks, &too_many_groups, &filters_off_rate}) {
        SCOPED_TRACE(mode->name);
        ASSERT_EQ(configure("KWA8V6"), KW_OK);
        EXPECT_EQ(encoder_init(encoder, *mode), KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(decoder_init(decoder, *mode), KW_ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(is_empty());
    }
}

TEST_F(EngineTest, ThreeDimensionalResponseThatCannotBeReadLeavesNothingOfIt) {
    ASSERT_EQ(decoder_init(decoder, kModeTable[KW_MODE_KWA48V63D]), KW_OK);
    EXPECT_EQ(spatial_setup_from_file(*decoder.mode, decoder.spatial, "no-such-hrir.wav"),
              KW_ERR_HRIR_MISSING);
    EXPECT_FALSE(decoder.spatial.spectrum || decoder.spatial.samples);
}

TEST_F(EngineTest, ReleaseTwiceIsHarmless) {
    ASSERT_EQ(configure("KWEV6"), KW_OK);
    for (int round = 0; round < 2; ++round) {
        encoder_release(encoder);
        decoder_release(decoder);
        EXPECT_TRUE(is_empty()) << "round " << round;
    }
}

TEST_F(EngineTest, WindowIsSymmetricAndItsSquaresOverlapToOne) {
    // A flat middle, ramps of half the frame, and ramps much shorter than the frame.
    for (const char* name : {"KWA8V6", "KWAV6", "KWA16V6HQ"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(configure(name), KW_OK);
        const double* w = encoder.framing.window.get();
        const ModeInfo& mode = *encoder.mode;
        const int32_t n = mode.fft_size();
        const int32_t r = mode.overlap;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(w[i], w[n - 1 - i]) << i;
            EXPECT_EQ(w[i], decoder.synthesis.window[i]) << i; // one window on both sides
        }
        for (int32_t i = r; i < n - r; ++i)
            EXPECT_EQ(w[i], 1.0) << i;
        for (int32_t i = 0; i < r; ++i)
            EXPECT_NEAR(w[i] * w[i] + w[mode.frame_length + i] * w[mode.frame_length + i], 1.0,
                        1e-9)
                << i;
        EXPECT_DOUBLE_EQ(w[0], std::sin(0.5 * kEnginePi / (2.0 * r)));
        for (int32_t i = 0; i < r; ++i) {
            EXPECT_EQ(encoder.framing.memory[i], 0.0);
            EXPECT_EQ(decoder.synthesis.tail[i], 0.0);
        }
    }
}

TEST_F(EngineTest, SwitchingModesFreesWhatTheEarlierModeHeld) {
    ASSERT_EQ(configure("KWA8V6"), KW_OK);
    ASSERT_TRUE(decoder.filters.fir && encoder.groups.energy);

    ASSERT_EQ(configure("KWA16V6"), KW_OK);
    EXPECT_FALSE(encoder.input_fir || decoder.filters.fir);

    ASSERT_EQ(configure("KWEV6"), KW_OK);
    EXPECT_FALSE(encoder.groups.energy || encoder.groups.selected);
    ASSERT_TRUE(decoder.kwe_conceal.saved);

    decoder.filters.lowpass_state = 0.5;
    ASSERT_EQ(configure("KWAV6"), KW_OK);
    EXPECT_FALSE(decoder.kwe_conceal.saved || encoder.kwe.values || encoder.kwe.flags);
    EXPECT_TRUE(encoder.input_fir);
    EXPECT_EQ(decoder.filters.lowpass_state, 0.0);
}

TEST_F(EngineTest, LeavingAThreeDimensionalModeFreesTheHrirSpectra) {
    ASSERT_EQ(configure("KWA48V6"), KW_OK);
    ASSERT_EQ(configure("KWA48V6HQ3D"), KW_OK);
    EXPECT_EQ(decoder.mode->overlap, 1536);
    ASSERT_TRUE(decoder.spatial.spectrum);
    ASSERT_EQ(configure("KWA48V6"), KW_OK);
    EXPECT_FALSE(decoder.spatial.spectrum);
    EXPECT_EQ(decoder.mode->overlap, 768);
}

// KWE's rates: only the variable-rate row has them, and a period's budget is full frames through.
TEST(ModeTableKwe, OnlyKweCarriesRatesOfFullFramesPerPeriod) {
    for (const ModeInfo& row : kModeTable)
        EXPECT_EQ(row.kwe != nullptr, row.variable_rate) << row.name;
    const KweRates& rates = *kModeTable[KW_MODE_KWEV6].kwe;
    EXPECT_EQ(rates.sender.run_limit, 255u);
    EXPECT_EQ(rates.receiver.mute_after, 255u);
    EXPECT_EQ(rates.sender.period_frames, 25);
    EXPECT_EQ(rates.sender.history_periods, 10);
    EXPECT_EQ(rates.sender.bit_budget, 25u * 120u);
    EXPECT_EQ(rates.sender.weak_peak, 10.0);
    EXPECT_EQ(rates.sender.little_change, 100.0);
}
