// Configuration of every mode from the mode table, failed configurations, teardown, the window
// and the switching between modes.
#include "engine_fixture.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "spatial/spatial.h"

namespace {

// What each mode's row must say, field by field under the row's own names. The transform
// length and bins are the row's derived sizes; a mode without group coding has no groups.
struct ExpectedMode {
    const char* name;
    int32_t sample_rate;
    int32_t frame_length;
    int32_t overlap;
    // In every row fft_size is frame_length plus overlap and spectrum_bins is fft_size / 2 + 1:
    // KWA8V6 has 256 + 128 = 384 and 384 / 2 + 1 = 193, and KWA48V6HQ has 1536 + 144 = 1680 and
    // 841.
    int32_t fft_size;
    int32_t spectrum_bins;
    // Checked together with the row's frame_ms and bit_rate in
    // DurationAndBitRateAgreeWithTheFrame, so a change here must keep bit_rate * frame_ms equal to
    // frame_bytes * 8000.
    int32_t frame_bytes;
    bool variable_rate; // KWE: the rate header byte in front of the payload
    int32_t peak_count;
    // Zero in the two 320-sample 8000 Hz modes and equal to peak_count in every other row.
    int32_t phased_peak_count;
    // Decides the amplitude code set as well: 3 bits gives AmplitudeCodes::low_rate, any other
    // width gives direct.
    int32_t peak_amplitude_bits;
    int32_t peak_delta_escape;
    bool local_maxima_only;
    // none turns group coding off as a whole: group_coding() is false and the encoder's group
    // energy and selection buffers must stay null.
    GroupSelection group_selection;
    int32_t group_width;
    // A derived size of the row, so the test pins its result per mode; KWA8V6 has 48 groups of 4
    // bins, the count the limits test exceeds with 49 selected groups.
    int32_t group_count;
    // Must not exceed the row's group count; a KWA8V6 copy asking for 49 of its 48 groups is
    // rejected by both inits.
    int32_t selected_group_count;
    int32_t pair_groups; // the first list entries coded by pairs of bins, the rest by quads
    int32_t group_magnitude_max;
    // Three layouts appear: none, whole_band (KWA16V6HQ only) and whole_and_two_bands (the two 48
    // kHz HQ rows).
    EnergyWords energy_words;
    // Set only in the three 8000 Hz rows; the encoder's input_fir buffer must exist exactly when
    // this is true.
    bool input_fir;
    // Only KWA8V6 has the decoder FIR, and only KWAV6 and KWEV6 have the lowpass, so no row sets
    // both.
    bool output_fir;
    bool output_lowpass;
    // Both 3D rows have an overlap equal to the frame, 1536 + 1536 = 3072, and configure also
    // loads hrir.wav for them.
    bool spatial;
};

// One entry per mode, each becoming a test instance named by its name field, so names must stay
// unique and hold only letters, digits or underscores, as GoogleTest requires of parameter names.
constexpr ExpectedMode kModes[] = {
    {.name = "KWAV6",
     .sample_rate = 8000,
     .frame_length = 320,
     .overlap = 320,
     .fft_size = 640,
     .spectrum_bins = 321,
     .frame_bytes = 14,
     .variable_rate = false,
     .peak_count = 16,
     .phased_peak_count = 0,
     .peak_amplitude_bits = 3,
     .peak_delta_escape = 15,
     .local_maxima_only = true,
     .group_selection = GroupSelection::none,
     .group_width = 2,
     .group_count = 0,
     .selected_group_count = 0,
     .pair_groups = 0,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::none,
     .input_fir = true,
     .output_fir = false,
     .output_lowpass = true,
     .spatial = false},
    {.name = "KWEV6",
     .sample_rate = 8000,
     .frame_length = 320,
     .overlap = 320,
     .fft_size = 640,
     .spectrum_bins = 321,
     .frame_bytes = 15,
     .variable_rate = true,
     .peak_count = 16,
     .phased_peak_count = 0,
     .peak_amplitude_bits = 3,
     .peak_delta_escape = 15,
     .local_maxima_only = true,
     .group_selection = GroupSelection::none,
     .group_width = 2,
     .group_count = 0,
     .selected_group_count = 0,
     .pair_groups = 0,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::none,
     .input_fir = true,
     .output_fir = false,
     .output_lowpass = true,
     .spatial = false},
    {.name = "KWA8V6",
     .sample_rate = 8000,
     .frame_length = 256,
     .overlap = 128,
     .fft_size = 384,
     .spectrum_bins = 193,
     .frame_bytes = 24,
     .variable_rate = false,
     .peak_count = 10,
     .phased_peak_count = 10,
     .peak_amplitude_bits = 4,
     .peak_delta_escape = 15,
     .local_maxima_only = true,
     .group_selection = GroupSelection::strongest,
     .group_width = 4,
     .group_count = 48,
     .selected_group_count = 4,
     .pair_groups = 4,
     .group_magnitude_max = 15,
     .energy_words = EnergyWords::none,
     .input_fir = true,
     .output_fir = true,
     .output_lowpass = false,
     .spatial = false},
    {.name = "KWA16V6",
     .sample_rate = 16000,
     .frame_length = 512,
     .overlap = 256,
     .fft_size = 768,
     .spectrum_bins = 385,
     .frame_bytes = 73,
     .variable_rate = false,
     .peak_count = 30,
     .phased_peak_count = 30,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 7,
     .local_maxima_only = false,
     .group_selection = GroupSelection::strongest,
     .group_width = 8,
     .group_count = 48,
     .selected_group_count = 10,
     .pair_groups = 0,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::none,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = false},
    {.name = "KWA16V6HQ",
     .sample_rate = 16000,
     .frame_length = 512,
     .overlap = 48,
     .fft_size = 560,
     .spectrum_bins = 281,
     .frame_bytes = 129,
     .variable_rate = false,
     .peak_count = 46,
     .phased_peak_count = 46,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 6,
     .local_maxima_only = false,
     .group_selection = GroupSelection::strongest,
     .group_width = 8,
     .group_count = 35,
     .selected_group_count = 16,
     .pair_groups = 16,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::whole_band,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = false},
    {.name = "KWA32V6",
     .sample_rate = 32000,
     .frame_length = 1024,
     .overlap = 512,
     .fft_size = 1536,
     .spectrum_bins = 769,
     .frame_bytes = 96,
     .variable_rate = false,
     .peak_count = 36,
     .phased_peak_count = 36,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 7,
     .local_maxima_only = false,
     .group_selection = GroupSelection::strongest,
     .group_width = 16,
     .group_count = 48,
     .selected_group_count = 10,
     .pair_groups = 0,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::none,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = false},
    {.name = "KWA48V6",
     .sample_rate = 48000,
     .frame_length = 1536,
     .overlap = 768,
     .fft_size = 2304,
     .spectrum_bins = 1153,
     .frame_bytes = 96,
     .variable_rate = false,
     .peak_count = 36,
     .phased_peak_count = 36,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 7,
     .local_maxima_only = false,
     .group_selection = GroupSelection::strongest,
     .group_width = 16,
     .group_count = 72,
     .selected_group_count = 10,
     .pair_groups = 0,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::none,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = false},
    {.name = "KWA48V6HQ",
     .sample_rate = 48000,
     .frame_length = 1536,
     .overlap = 144,
     .fft_size = 1680,
     .spectrum_bins = 841,
     .frame_bytes = 256,
     .variable_rate = false,
     .peak_count = 72,
     .phased_peak_count = 72,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 6,
     .local_maxima_only = false,
     .group_selection = GroupSelection::fixed,
     .group_width = 16,
     .group_count = 52,
     .selected_group_count = 41,
     .pair_groups = 10,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::whole_and_two_bands,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = false},
    {.name = "KWA48V63D",
     .sample_rate = 48000,
     .frame_length = 1536,
     .overlap = 1536,
     .fft_size = 3072,
     .spectrum_bins = 1537,
     .frame_bytes = 96,
     .variable_rate = false,
     .peak_count = 36,
     .phased_peak_count = 36,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 7,
     .local_maxima_only = false,
     .group_selection = GroupSelection::strongest,
     .group_width = 16,
     .group_count = 96,
     .selected_group_count = 10,
     .pair_groups = 0,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::none,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = true},
    {.name = "KWA48V6HQ3D",
     .sample_rate = 48000,
     .frame_length = 1536,
     .overlap = 1536,
     .fft_size = 3072,
     .spectrum_bins = 1537,
     .frame_bytes = 256,
     .variable_rate = false,
     .peak_count = 72,
     .phased_peak_count = 72,
     .peak_amplitude_bits = 6,
     .peak_delta_escape = 6,
     .local_maxima_only = false,
     .group_selection = GroupSelection::fixed,
     .group_width = 16,
     .group_count = 96,
     .selected_group_count = 41,
     .pair_groups = 10,
     .group_magnitude_max = 3,
     .energy_words = EnergyWords::whole_and_two_bands,
     .input_fir = false,
     .output_fir = false,
     .output_lowpass = false,
     .spatial = true},
};

// Keeps test names and failure messages readable.
void PrintTo(const ExpectedMode& m, std::ostream* os) {
    *os << m.name << " at " << m.sample_rate << " Hz";
}

// Adds a mode parameter to the shared fixture, so each instance gets its own fresh encoder and
// decoder and configures them from its row.
class ModeTable : public EngineTest, public ::testing::WithParamInterface<ExpectedMode> {};

} // namespace

TEST_P(ModeTable, ConfiguresEveryParameterAndBuffer) {
    const ExpectedMode& m = GetParam();
    // For the 3D rows this includes reading the scratch directory's hrir.wav, so a missing
    // response fails here as KW_ERR_HRIR_MISSING.
    ASSERT_EQ(configure(m.name), KW_OK);
    const EncoderState& e = encoder;
    const DecoderState& d = decoder;
    ASSERT_TRUE(e.ready && d.ready);
    // Both sides read their mode's row, not a copy.
    ASSERT_EQ(e.mode, mode_by_name(m.name));
    ASSERT_EQ(d.mode, e.mode);
    const ModeInfo& row = *e.mode;
    EXPECT_STREQ(row.name, m.name);
    EXPECT_EQ(row.sample_rate, m.sample_rate);
    EXPECT_EQ(row.frame_length, m.frame_length);
    EXPECT_EQ(row.overlap, m.overlap);
    // The derived sizes are checked against the expected table rather than recomputed, so a
    // changed formula in ModeInfo shows up here.
    EXPECT_EQ(row.fft_size(), m.fft_size);
    EXPECT_EQ(row.half_fft_size(), m.fft_size / 2);
    EXPECT_EQ(row.spectrum_bins(), m.spectrum_bins);
    EXPECT_EQ(row.frame_bytes, m.frame_bytes);
    EXPECT_EQ(row.variable_rate, m.variable_rate);
    // One rate header byte for variable-rate rows, none otherwise: KWEV6 codes 15 bytes where
    // KWAV6 codes 14.
    EXPECT_EQ(row.header_bytes, m.variable_rate ? 1 : 0);
    EXPECT_EQ(row.peak_count, m.peak_count);
    EXPECT_EQ(row.phased_peak_count, m.phased_peak_count);
    EXPECT_EQ(row.peak_amplitude_bits, m.peak_amplitude_bits);
    // Only the 3-bit amplitude codes stand for a remapped set of levels.
    EXPECT_EQ(row.amplitude_codes,
              m.peak_amplitude_bits == 3 ? AmplitudeCodes::low_rate : AmplitudeCodes::direct);
    EXPECT_EQ(row.peak_delta_escape, m.peak_delta_escape);
    EXPECT_EQ(row.local_maxima_only, m.local_maxima_only);
    EXPECT_EQ(row.group_selection, m.group_selection);
    // Group coding follows the selection kind alone, not the group count.
    EXPECT_EQ(row.group_coding(), m.group_selection != GroupSelection::none);
    EXPECT_EQ(row.group_width, m.group_width);
    EXPECT_EQ(row.group_count(), m.group_count);
    EXPECT_EQ(row.selected_group_count, m.selected_group_count);
    EXPECT_EQ(row.pair_groups, m.pair_groups);
    EXPECT_EQ(row.group_magnitude_max, m.group_magnitude_max);
    EXPECT_EQ(row.energy_words, m.energy_words);

    // The quantiser set follows the band: narrowband for every 8000 Hz mode.
    const double decades = std::log10(32767.0);
    const QuantiserSet& q = *row.quantiser;
    // The three 8000 Hz rows share one quantiser set and the seven faster rows another, whatever
    // their frame sizes.
    if (m.sample_rate == 8000) {
        EXPECT_EQ(q.peak_position_bits, 4);
        EXPECT_EQ(q.peak_phase_bits, 4);
        EXPECT_DOUBLE_EQ(e.scales.peak_amplitude, 15.0 / decades);
        // The phase scale is 7/π here and 15/π below, so an angle of π reaches 7 or 15, the full
        // magnitude mask, with the sign in the next bit: 4-bit codes with sign 8, 5-bit codes with
        // sign 16.
        EXPECT_DOUBLE_EQ(e.scales.phase, 2.228169202995596);
        EXPECT_EQ(q.phase_sign_mask, 8);
        EXPECT_EQ(q.phase_magnitude_mask, 7);
        EXPECT_EQ(q.spectrum_gain, 2.0);
        EXPECT_EQ(q.group_magnitude_bits, 5);
        // The same sign-plus-magnitude layout for group values: 5 bits are sign 16 and magnitude
        // 15, 3 bits are sign 4 and magnitude 3.
        EXPECT_EQ(q.group_sign_mask, 16);
        EXPECT_EQ(q.group_magnitude_mask, 15);
        EXPECT_DOUBLE_EQ(e.scales.group_magnitude, 15.0 / decades);
    } else {
        EXPECT_EQ(q.peak_position_bits, 3);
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
    // Shared by both sets: 6 index bits, so indices run from 0 to 63.
    EXPECT_EQ(q.group_index_bits, 6);
    EXPECT_EQ(q.group_index_max, 63);

    // Filters, spatial data and the buffers that only some modes have.
    EXPECT_EQ(row.input_fir, m.input_fir);
    EXPECT_EQ(row.output_fir, m.output_fir);
    EXPECT_EQ(row.output_lowpass, m.output_lowpass);
    EXPECT_EQ(row.spatial, m.spatial);
    // Exact comparisons, not DOUBLE_EQ: the decoder's scales must be the very doubles the encoder
    // quantised with.
    EXPECT_EQ(d.scales.peak_amplitude, e.scales.peak_amplitude);
    EXPECT_EQ(d.scales.phase, e.scales.phase);
    EXPECT_EQ(d.scales.group_magnitude, e.scales.group_magnitude);
    EXPECT_EQ(e.input_fir != nullptr, m.input_fir);
    EXPECT_EQ(d.filters.fir != nullptr, m.output_fir);
    EXPECT_EQ(d.spatial.spectrum != nullptr, m.spatial);
    // No row keeps time-domain response samples after configuration; a 3D decoder holds only the
    // spectra.
    EXPECT_EQ(d.spatial.samples, nullptr);
    // Group buffers exist exactly when the row selects groups; a row with group_selection none but
    // a nonzero width still has none.
    const bool groups = m.group_selection != GroupSelection::none;
    EXPECT_EQ(e.groups.energy != nullptr, groups);
    EXPECT_EQ(e.groups.selected != nullptr, groups);
    EXPECT_EQ(d.kwe_conceal.saved != nullptr, m.variable_rate);
    EXPECT_EQ(e.kwe.values != nullptr, m.variable_rate);
    EXPECT_EQ(e.kwe.flags != nullptr, m.variable_rate);
    // The KWA concealment's memory in every fixed-rate mode, none in KWE.
    EXPECT_EQ(d.kwa_conceal.transform_input != nullptr, !m.variable_rate);
    // Buffers and plans that every mode has, checked only for being present.
    EXPECT_TRUE(e.framing.window && e.framing.memory && e.framing.input && e.analysis.spectrum &&
                e.analysis.magnitude && e.analysis.chosen && e.analysis.candidate &&
                e.forward_plan);
    EXPECT_TRUE(d.synthesis.window && d.synthesis.tail && d.synthesis.spectrum &&
                d.synthesis.output && d.synthesis.inverse_plan);
}

// Names each instance after its row, such as
// AllModes/ModeTable.ConfiguresEveryParameterAndBuffer/KWA48V6HQ3D.
INSTANTIATE_TEST_SUITE_P(AllModes, ModeTable, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ExpectedMode>& info) {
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
    // Every other field stays that of KWA8V6, so only the rate conflicts with the filters.
    filters_off_rate.sample_rate = 16000;
    for (const ModeInfo* mode : {&too_many_peaks, &too_many_groups, &filters_off_rate}) {
        SCOPED_TRACE(mode->name);
        // Configured afresh each round so each failing init starts from full states; is_empty then
        // shows that a rejected row also releases what the earlier mode held, on both sides.
        ASSERT_EQ(configure("KWA8V6"), KW_OK);
        EXPECT_EQ(encoder_init(encoder, *mode), KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(decoder_init(decoder, *mode), KW_ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(is_empty());
    }
}

TEST_F(EngineTest, ThreeDimensionalResponseThatCannotBeReadLeavesNothingOfIt) {
    // The decoder alone is initialised, with no hrir.wav load, so the file step is tested in
    // isolation.
    ASSERT_EQ(decoder_init(decoder, kModeTable[KW_MODE_KWA48V63D]), KW_OK);
    EXPECT_EQ(spatial_setup_from_file(*decoder.mode, decoder.spatial, "no-such-hrir.wav"),
              KW_ERR_HRIR_MISSING);
    // A failed load leaves neither the spectra nor the samples, so no partial response stays on
    // the decoder.
    EXPECT_FALSE(decoder.spatial.spectrum || decoder.spatial.samples);
}

TEST_F(EngineTest, ReleaseTwiceIsHarmless) {
    ASSERT_EQ(configure("KWEV6"), KW_OK);
    // The second round releases states that are already empty; it must neither fail nor leave
    // anything behind.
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
        // The ramp length; the rising ramp is w[0..r) and the falling ramp starts at n - r, which
        // is frame_length.
        const int32_t r = mode.overlap;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(w[i], w[n - 1 - i]) << i;
            EXPECT_EQ(w[i], decoder.synthesis.window[i]) << i; // one window on both sides
        }
        for (int32_t i = r; i < n - r; ++i)
            EXPECT_EQ(w[i], 1.0) << i;
        // Frames advance by frame_length, so one frame's falling ramp w[frame_length + i] meets
        // the next frame's rising ramp w[i]; their squares must sum to 1 within 1e-9 at every
        // overlapped sample.
        for (int32_t i = 0; i < r; ++i)
            EXPECT_NEAR(w[i] * w[i] + w[mode.frame_length + i] * w[mode.frame_length + i], 1.0,
                        1e-9)
                << i;
        // The first sample is sin(π / (4r)), not zero: for KWA8V6 that is sin(π / 512).
        EXPECT_DOUBLE_EQ(w[0], std::sin(0.5 * kEnginePi / (2.0 * r)));
        // Overlap memory and synthesis tail start at zero, so the first frame adds nothing from
        // before it.
        for (int32_t i = 0; i < r; ++i) {
            EXPECT_EQ(encoder.framing.memory[i], 0.0);
            EXPECT_EQ(decoder.synthesis.tail[i], 0.0);
        }
    }
}

TEST_F(EngineTest, SwitchingModesFreesWhatTheEarlierModeHeld) {
    ASSERT_EQ(configure("KWA8V6"), KW_OK);
    // KWA8V6 holds both a decoder FIR and group buffers; the next mode has neither filter.
    ASSERT_TRUE(decoder.filters.fir && encoder.groups.energy);

    ASSERT_EQ(configure("KWA16V6"), KW_OK);
    EXPECT_FALSE(encoder.input_fir || decoder.filters.fir);

    // KWEV6 has no group coding, so the group buffers from KWA16V6 must go, while its concealment
    // buffer appears.
    ASSERT_EQ(configure("KWEV6"), KW_OK);
    EXPECT_FALSE(encoder.groups.energy || encoder.groups.selected);
    ASSERT_TRUE(decoder.kwe_conceal.saved);

    // A nonzero lowpass state set while in KWEV6; KWAV6 also lowpasses, yet configuring it must
    // still reset the state to zero.
    decoder.filters.lowpass_state = 0.5;
    ASSERT_EQ(configure("KWAV6"), KW_OK);
    EXPECT_FALSE(decoder.kwe_conceal.saved || encoder.kwe.values || encoder.kwe.flags);
    EXPECT_TRUE(encoder.input_fir);
    EXPECT_EQ(decoder.filters.lowpass_state, 0.0);
}

TEST_F(EngineTest, LeavingAThreeDimensionalModeFreesTheHrirSpectra) {
    ASSERT_EQ(configure("KWA48V6"), KW_OK);
    ASSERT_EQ(configure("KWA48V6HQ3D"), KW_OK);
    // The 3D row's overlap of 1536 shows the decoder points at the new row; 768 afterwards shows
    // it went back.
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
    // A period's budget is 25 frames of KWEV6's 15 bytes: 15 * 8 = 120 bits per frame, 25 * 120 =
    // 3000 bits.
    EXPECT_EQ(rates.sender.bit_budget, 25u * 120u);
    EXPECT_EQ(rates.sender.weak_peak, 10.0);
    EXPECT_EQ(rates.sender.little_change, 100.0);
}

// Each row's duration and bit rate agree with its frame: frame_ms of samples at the row's rate,
// and bit_rate the bits of full frames per second.
TEST(ModeTableFacts, DurationAndBitRateAgreeWithTheFrame) {
    for (const ModeInfo& row : kModeTable) {
        SCOPED_TRACE(row.name);
        // Exact integer checks: KWA8V6 has 256 * 1000 = 32 * 8000, so frame_ms is 32, and bit_rate
        // * 32 = 24 * 8 * 1000 gives 6000 bit/s.
        EXPECT_EQ(row.frame_length * 1000, row.frame_ms * row.sample_rate);
        EXPECT_EQ(row.bit_rate * row.frame_ms, row.frame_bytes * 8 * 1000);
    }
}
