// The conditioning filters of the 8 kHz modes: the FIR responses computed from the tap table and
// the one-pole low-pass coefficients.
#include "engine_fixture.h"

#include <cmath>
#include <numbers>

TEST_F(EngineTest, FirResponseKeepsDcRawAndScalesTheUsedBins) {
    configure("KWA8V6");
    ASSERT_EQ(engine.ready, 1);
    const int32_t n = engine.mode->fft_size();
    double tap_sum = 0.0;
    double bin1_re = 0.0;
    double bin1_im = 0.0;
    for (std::size_t k = 0; k < fir_taps.size(); ++k) {
        tap_sum += fir_taps[k];
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / n;
        bin1_re += fir_taps[k] * std::cos(angle);
        bin1_im -= fir_taps[k] * std::sin(angle);
    }
    EXPECT_NEAR(tap_sum, 0.00003, 1e-12);
    const fftw_complex* in = engine.input_fir_response.get();
    EXPECT_NEAR(in[0][0], tap_sum, 1e-12);
    EXPECT_NEAR(in[0][1], 0.0, 1e-12);
    EXPECT_NEAR(in[1][0], bin1_re / 0.75, 1e-12);
    EXPECT_NEAR(in[1][1], bin1_im / 0.75, 1e-12);
    // KWA8V6 filters its output with the same response.
    const fftw_complex* out = engine.output_fir_response.get();
    for (int32_t k = 0; k < engine.mode->spectrum_bins(); ++k) {
        EXPECT_EQ(out[k][0], in[k][0]) << k;
        EXPECT_EQ(out[k][1], in[k][1]) << k;
    }
}

TEST_F(EngineTest, LowpassCoefficientsAt8000Hz) {
    engine.lowpass_state = 0.5;
    configure("KWAV6");
    ASSERT_EQ(engine.ready, 1);
    EXPECT_DOUBLE_EQ(engine.lowpass_a1, -0.09478022481299522);
    EXPECT_DOUBLE_EQ(engine.lowpass_b0, 0.9052197751870048);
    EXPECT_EQ(engine.lowpass_state, 0.0);
    EXPECT_FALSE(engine.output_fir_response);
}

TEST_F(EngineTest, WidebandModesDesignNothing) {
    configure("KWA16V6");
    ASSERT_EQ(engine.ready, 1);
    EXPECT_EQ(filters_design(engine), 1);
    EXPECT_FALSE(engine.input_fir_response || engine.output_fir_response);
}

TEST_F(EngineTest, FailedDesignLeavesNoFirParts) {
    configure("KWA8V6");
    ASSERT_EQ(engine.ready, 1);
    filters_release(engine);
    ModeInfo off_rate = *engine.mode;
    off_rate.sample_rate = 16000; // the taps are made for 8000 Hz only
    engine.mode = &off_rate;
    EXPECT_EQ(filters_design(engine), 0);
    engine.mode = nullptr;
    EXPECT_FALSE(engine.input_fir_response || engine.output_fir_response);
}
