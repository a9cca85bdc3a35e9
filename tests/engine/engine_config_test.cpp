// Configuration of every mode, name recognition, failed configurations, teardown, bit channels,
// the window and the switching between modes.
#include "engine_fixture.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include <pj/errno.h>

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
    {"KWAV6", 8000, 320, 320, 640, 321, 14, 0, 16, 0, 2, -1, 0, 1, 0, 15, 22, 3, 1, 1, 0, 1, 0},
    {"KWEV6", 8000, 320, 320, 640, 321, 15, 1, 16, 0, 2, -1, 0, 1, 0, 15, 22, 3, 1, 1, 0, 1, 0},
    {"KWA8V6", 8000, 256, 128, 384, 193, 24, 0, 10, 10, 4, 48, 4, 1, 0, 15, 13, 15, 1, 1, 1, 0, 0},
    {"KWA16V6", 16000, 512, 256, 768, 385, 73, 0, 30, 30, 8, 48, 10, 2, 0, 7, 41, 3, 0, 0, 0, 0, 0},
    {"KWA16V6HQ", 16000, 512, 48, 560, 281, 129, 0, 46, 46, 8, 35,
     16,          1,     0,   6,  63,  3,   0,   0, 0,  0,  0},
    {"KWA32V6", 32000, 1024, 512, 1536, 769, 96, 0, 36, 36, 16, 48,
     10,        2,     0,    7,   49,   3,   0,  0, 0,  0,  0},
    {"KWA48V6", 48000, 1536, 768, 2304, 1153, 96, 0, 36, 36, 16, 72,
     10,        2,     0,    7,   49,   3,    0,  0, 0,  0,  0},
    {"KWA48V6HQ", 48000, 1536, 144, 1680, 841, 256, 0, 72, 72, 16, 52,
     41,          5,     1,    6,   99,   3,   0,   0, 0,  0,  0},
    {"KWA48V63D", 48000, 1536, 1536, 3072, 1537, 96, 0, 36, 36, 16, 96,
     10,          2,     0,    7,    49,   3,    0,  0, 0,  0,  1},
    {"KWA48V6HQ3D",
     48000,
     1536,
     1536,
     3072,
     1537,
     256,
     0,
     72,
     72,
     16,
     96,
     41,
     5,
     1,
     6,
     99,
     3,
     0,
     0,
     0,
     0,
     1},
};

// Keeps test names and failure messages readable.
void PrintTo(const ModeRow& row, std::ostream* os) {
    *os << row.name << " at " << row.rate << " Hz";
}

class ModeTable : public EngineTest, public ::testing::WithParamInterface<ModeRow> {};

} // namespace

TEST_P(ModeTable, ConfiguresEveryParameterAndBuffer) {
    const ModeRow& m = GetParam();
    if (m.spatial != 0 && !spatial_available())
        GTEST_SKIP() << "the spatial renderer cannot read hrir.wav yet; 3D rows wait for it";
    configure(m.name, m.rate);
    const EngineState& e = engine;
    ASSERT_EQ(e.ready, 1);
    EXPECT_EQ(e.init_status, PJ_SUCCESS);
    EXPECT_EQ(e.frame_length, m.frame_length);
    EXPECT_EQ(e.io_frame_length, m.frame_length);
    EXPECT_EQ(e.overlap, m.overlap);
    EXPECT_EQ(e.fft_size, m.fft_size);
    EXPECT_EQ(e.half_fft_size, m.fft_size / 2);
    EXPECT_EQ(e.spectrum_bins, m.spectrum_bins);
    EXPECT_EQ(e.frame_bytes, m.frame_bytes);
    EXPECT_EQ(e.frame_header_bytes, m.frame_header_bytes);
    EXPECT_EQ(e.peak_count, m.peak_count);
    EXPECT_EQ(e.phased_peak_count, m.phased_peak_count);
    EXPECT_EQ(e.group_width, m.group_width);
    EXPECT_EQ(e.group_coding, m.group_count >= 0 ? 1 : 0);
    if (m.group_count >= 0) {
        EXPECT_EQ(e.group_count, m.group_count);
    }
    EXPECT_EQ(e.selected_group_count, m.selected_group_count);
    EXPECT_EQ(e.group_coding_scheme, m.group_coding_scheme);
    EXPECT_EQ(e.fixed_group_selection, m.fixed_group_selection);
    EXPECT_EQ(e.peak_delta_escape, m.peak_delta_escape);
    EXPECT_EQ(e.group_magnitude_max, m.group_magnitude_max);
    EXPECT_EQ(e.local_maxima_only, m.local_maxima_only);
    EXPECT_EQ(e.pair_offset_bits, 1);
    EXPECT_EQ(e.quad_offset_bits, 2);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(e.bit_channels[ch].capacity, m.capacity) << "channel " << ch;
        EXPECT_EQ(e.bit_channels[ch].direction, static_cast<int32_t>(ch));
        EXPECT_EQ(e.bit_channels[ch].id, static_cast<int32_t>(ch));
    }

    // The quantiser set follows the band: narrowband for every 8000 Hz mode.
    const double decades = std::log10(32767.0);
    if (m.rate == 8000) {
        EXPECT_EQ(e.peak_position_bits, 4);
        EXPECT_EQ(e.peak_amplitude_bits, m.frame_length == 320 ? 3 : 4);
        EXPECT_EQ(e.peak_phase_bits, 4);
        EXPECT_DOUBLE_EQ(e.peak_amplitude_scale, 15.0 / decades);
        EXPECT_DOUBLE_EQ(e.phase_scale, 2.228169202995596);
        EXPECT_EQ(e.phase_sign_mask, 8);
        EXPECT_EQ(e.phase_magnitude_mask, 7);
        EXPECT_EQ(e.spectrum_gain, 2.0);
        EXPECT_EQ(e.group_magnitude_bits, 5);
        EXPECT_EQ(e.group_sign_mask, 16);
        EXPECT_EQ(e.group_magnitude_mask, 15);
        EXPECT_DOUBLE_EQ(e.group_magnitude_scale, 15.0 / decades);
    } else {
        EXPECT_EQ(e.peak_position_bits, 3);
        EXPECT_EQ(e.peak_amplitude_bits, 6);
        EXPECT_EQ(e.peak_phase_bits, 5);
        EXPECT_DOUBLE_EQ(e.peak_amplitude_scale, 63.0 / decades);
        EXPECT_DOUBLE_EQ(e.phase_scale, 4.774648292133421);
        EXPECT_EQ(e.phase_sign_mask, 16);
        EXPECT_EQ(e.phase_magnitude_mask, 15);
        EXPECT_EQ(e.spectrum_gain, 1.0);
        EXPECT_EQ(e.group_magnitude_bits, 3);
        EXPECT_EQ(e.group_sign_mask, 4);
        EXPECT_EQ(e.group_magnitude_mask, 3);
        EXPECT_DOUBLE_EQ(e.group_magnitude_scale, 1.550237661228835);
    }
    EXPECT_EQ(e.group_index_bits, 6);
    EXPECT_EQ(e.group_index_max, 63);

    // Filters, spatial data and the buffers that only some modes have.
    EXPECT_EQ(e.input_fir, m.input_fir);
    EXPECT_EQ(e.output_fir, m.output_fir);
    EXPECT_EQ(e.output_lowpass, m.output_lowpass);
    EXPECT_EQ(e.spatial_mode, m.spatial);
    EXPECT_EQ(e.input_fir_response != nullptr, m.input_fir == 1);
    EXPECT_EQ(e.input_fir_work != nullptr, m.input_fir == 1);
    EXPECT_EQ(e.output_fir_response != nullptr, m.output_fir == 1);
    EXPECT_EQ(e.output_fir_work != nullptr, m.output_fir == 1);
    EXPECT_FALSE(e.input_fir_taps || e.output_fir_taps);
    EXPECT_EQ(e.postfilter_buffer != nullptr, m.output_lowpass == 1);
    EXPECT_EQ(e.hrir_response != nullptr, m.spatial == 1);
    EXPECT_EQ(e.spatial_work != nullptr, m.spatial == 1);
    EXPECT_EQ(e.group_energy != nullptr, m.group_count >= 0);
    EXPECT_EQ(e.group_selected != nullptr, m.group_count >= 0);
    const bool kwe = m.frame_header_bytes == 1;
    EXPECT_EQ(e.kwe_saved_output != nullptr, kwe);
    EXPECT_EQ(e.kwe_bin_values != nullptr, kwe);
    EXPECT_EQ(e.kwe_bin_flags != nullptr, kwe);
    EXPECT_TRUE(e.window && e.analysis_overlap && e.synthesis_overlap && e.analysis_input &&
                e.analysis_spectrum && e.synthesis_spectrum && e.synthesis_output &&
                e.bin_magnitude && e.bin_used && e.bin_peak_mark && e.forward_plan &&
                e.inverse_plan);
}

INSTANTIATE_TEST_SUITE_P(AllModes, ModeTable, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EngineTest, NamesMatchWithoutRegardToCase) {
    configure("kWaV6", 8000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.low_rate_mode, 1);
    EXPECT_EQ(engine.frame_bytes, 14);
    configure("kwEV6", 8000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.frame_bytes, 15);
    configure("Kwa16v6Hq", 16000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.hq_mode, 1);
    EXPECT_EQ(engine.overlap, 48);
    EXPECT_STREQ(engine.encoding_name, "Kwa16v6Hq");
}

TEST_F(EngineTest, MixedCaseThreeDimensionalNameSetsBothSwitches) {
    if (!spatial_available()) GTEST_SKIP() << "the spatial renderer cannot read hrir.wav yet";
    configure("kWa48V6hQ3d", 48000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.hq_mode, 1);
    EXPECT_EQ(engine.spatial_mode, 1);
    EXPECT_EQ(engine.fft_size, 3072);
}

TEST_F(EngineTest, LongNameIsCutTo31CharactersAndLeavesTheRateToDecide) {
    const std::string long_name = "KWAV6_followed_by_far_too_many_characters";
    configure(long_name.c_str(), 8000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(std::strlen(engine.encoding_name), 31u);
    EXPECT_EQ(std::string(engine.encoding_name), long_name.substr(0, 31));
    EXPECT_EQ(engine.low_rate_mode, 0);
    EXPECT_EQ(engine.frame_length, 256); // the plain 8000 Hz mode
}

TEST_F(EngineTest, PlainNameFollowsTheRate) {
    configure("KWA8V6", 8000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.fft_size, 384);
    EXPECT_EQ(engine.output_fir, 1);
    configure("KWA8V6", 16000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.fft_size, 768);
    EXPECT_EQ(engine.frame_bytes, 73);
    EXPECT_EQ(engine.input_fir, 0);
    EXPECT_FALSE(engine.input_fir_response);
}

TEST_F(EngineTest, FailedConfigurationLeavesTheEngineEmpty) {
    struct Case {
        const char* name;
        int32_t rate;
    };
    // An unsupported rate, and a low-rate name whose filters exist only at 8000 Hz.
    for (const Case c : {Case{"KWA48V6", 44100}, Case{"KWAV6", 16000}, Case{"KWEV6", 16000}}) {
        SCOPED_TRACE(c.name);
        configure("KWA8V6", 8000);
        ASSERT_EQ(engine.ready, 1);
        configure(c.name, c.rate);
        EXPECT_TRUE(engine_is_empty());
        EXPECT_EQ(engine.init_status, PJ_EINVAL);
    }
}

TEST_F(EngineTest, ThreeDimensionalModeWithoutHrirFileFails) {
    std::filesystem::rename("hrir.wav", "hrir.saved");
    configure("KWA48V63D", 48000);
    std::filesystem::rename("hrir.saved", "hrir.wav");
    EXPECT_TRUE(engine_is_empty());
    EXPECT_NE(engine.init_status, PJ_SUCCESS);
}

TEST_F(EngineTest, ReleaseTwiceIsHarmless) {
    configure("KWEV6", 8000);
    ASSERT_EQ(engine.ready, 1);
    engine_release();
    EXPECT_TRUE(engine_is_empty());
    engine_release();
    EXPECT_TRUE(engine_is_empty());
    EXPECT_EQ(engine.frame_bytes, 15); // parameters stay; only ready says they are stale
}

TEST_F(EngineTest, BitChannelsOpenAndCloseOnlyOnce) {
    EXPECT_EQ(bitchan_open(2, 10, kBitWrite), 1);
    EXPECT_EQ(bitchan_close(2), 1);
    EXPECT_EQ(bitchan_open(1, 10, kBitRead), 0);
    EXPECT_EQ(bitchan_open(1, 20, kBitRead), 1);
    EXPECT_EQ(engine.bit_channels[1].capacity, 10);
    EXPECT_EQ(bitchan_close(1), 0);
    EXPECT_EQ(bitchan_close(1), 1);
    const BitChannel& closed = engine.bit_channels[1];
    EXPECT_EQ(closed.id, 0);
    EXPECT_EQ(closed.direction, 0);
    EXPECT_EQ(closed.capacity, 0);
    EXPECT_EQ(closed.buffer, nullptr);
    EXPECT_EQ(closed.bit_position, 0);
}

TEST_F(EngineTest, AttachClearsOnlyTheWritersPayload) {
    configure("KWEV6", 8000);
    ASSERT_EQ(engine.ready, 1);
    uint8_t frame[16];
    std::memset(frame, 0xAB, sizeof frame);
    EXPECT_EQ(bitchan_attach(0, frame + 1), 0);
    EXPECT_EQ(frame[0], 0xAB); // the KWE header byte
    for (int i = 1; i < 15; ++i)
        EXPECT_EQ(frame[i], 0) << i;
    EXPECT_EQ(frame[15], 0xAB);
    std::memset(frame, 0xCD, sizeof frame);
    EXPECT_EQ(bitchan_attach(1, frame + 1), 0);
    EXPECT_EQ(frame[1], 0xCD);
    EXPECT_EQ(engine.bit_channels[1].buffer, frame + 1);
    engine_release();
    EXPECT_EQ(bitchan_attach(0, frame), 1);
    EXPECT_EQ(bitchan_attach(2, frame), 1);
}

TEST_F(EngineTest, WindowIsSymmetricAndItsSquaresOverlapToOne) {
    struct Mode {
        const char* name;
        int32_t rate;
    };
    // A flat middle, ramps of half the frame, and ramps much shorter than the frame.
    for (const Mode m : {Mode{"KWA8V6", 8000}, Mode{"KWAV6", 8000}, Mode{"KWA16V6HQ", 16000}}) {
        SCOPED_TRACE(m.name);
        configure(m.name, m.rate);
        ASSERT_EQ(engine.ready, 1);
        const double* w = engine.window.get();
        const int32_t n = engine.fft_size;
        const int32_t r = engine.overlap;
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(w[i], w[n - 1 - i]) << i;
        for (int32_t i = r; i < n - r; ++i)
            EXPECT_EQ(w[i], 1.0) << i;
        for (int32_t i = 0; i < r; ++i)
            EXPECT_NEAR(w[i] * w[i] + w[engine.frame_length + i] * w[engine.frame_length + i], 1.0,
                        1e-9)
                << i;
        EXPECT_DOUBLE_EQ(w[0], std::sin(0.5 * kEnginePi / (2.0 * r)));
        for (int32_t i = 0; i < r; ++i) {
            EXPECT_EQ(engine.analysis_overlap[i], 0.0);
            EXPECT_EQ(engine.synthesis_overlap[i], 0.0);
        }
    }
}

TEST_F(EngineTest, SwitchingModesFreesWhatTheEarlierModeHeld) {
    configure("KWA8V6", 8000);
    ASSERT_EQ(engine.ready, 1);
    ASSERT_TRUE(engine.output_fir_response && engine.output_fir_plan && engine.group_energy);

    configure("KWA16V6", 16000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_FALSE(engine.input_fir_response || engine.input_fir_work || engine.input_fir_plan);
    EXPECT_FALSE(engine.output_fir_response || engine.output_fir_work || engine.output_fir_plan);

    configure("KWEV6", 8000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_FALSE(engine.group_energy || engine.group_selected);
    ASSERT_TRUE(engine.kwe_saved_output && engine.postfilter_buffer);

    configure("KWAV6", 8000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_FALSE(engine.kwe_saved_output || engine.kwe_bin_values || engine.kwe_bin_flags);
    EXPECT_TRUE(engine.postfilter_buffer && engine.input_fir_response);
    EXPECT_EQ(engine.lowpass_state, 0.0);
}

TEST_F(EngineTest, LeavingAThreeDimensionalModeFreesTheHrirSpectra) {
    if (!spatial_available()) GTEST_SKIP() << "the spatial renderer cannot read hrir.wav yet";
    configure("KWA48V6", 48000);
    configure("KWA48V6HQ3D", 48000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(engine.overlap, 1536);
    ASSERT_TRUE(engine.hrir_response && engine.hrir_plan);
    configure("KWA48V6", 48000);
    ASSERT_EQ(engine.ready, 1);
    EXPECT_FALSE(engine.hrir_response || engine.spatial_work || engine.hrir_plan);
    EXPECT_EQ(engine.overlap, 768);
}
