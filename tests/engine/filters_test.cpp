// The conditioning filters of the 8 kHz modes: the FIR responses computed from the tap table and
// the one-pole low-pass coefficients.
#include "engine_fixture.h"

#include <cmath>
#include <numbers>

TEST_F(EngineTest, FirResponseKeepsDcRawAndScalesTheUsedBins) {
    ASSERT_EQ(configure("KWA8V6"), KW_OK);
    const int32_t n = encoder.mode->fft_size();
    double tap_sum = 0.0;
    double bin1_re = 0.0;
    double bin1_im = 0.0;
    // Bins 0 and 1 of the taps' DFT over fft_size points: DC is the plain tap sum, and bin 1 is
    // the sum of tap k times e^(-j2πk/n).
    for (std::size_t k = 0; k < fir_taps.size(); ++k) {
        tap_sum += fir_taps[k];
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / n;
        bin1_re += fir_taps[k] * std::cos(angle);
        bin1_im -= fir_taps[k] * std::sin(angle);
    }
    EXPECT_NEAR(tap_sum, 0.00003, 1e-12);
    const fftw_complex* in = encoder.input_fir.get();
    EXPECT_NEAR(in[0][0], tap_sum, 1e-12);
    EXPECT_NEAR(in[0][1], 0.0, 1e-12);
    // DC is stored unscaled, while the other bins checked here hold the DFT divided by 0.75.
    EXPECT_NEAR(in[1][0], bin1_re / 0.75, 1e-12);
    EXPECT_NEAR(in[1][1], bin1_im / 0.75, 1e-12);
    // KWA8V6 filters its output with the same response.
    const fftw_complex* out = decoder.filters.fir.get();
    for (int32_t k = 0; k < decoder.mode->spectrum_bins(); ++k) {
        EXPECT_EQ(out[k][0], in[k][0]) << k;
        EXPECT_EQ(out[k][1], in[k][1]) << k;
    }
}

TEST_F(EngineTest, LowpassCoefficientsAt8000Hz) {
    // A nonzero state is set first, so the check below shows that configure clears it.
    decoder.filters.lowpass_state = 0.5;
    ASSERT_EQ(configure("KWAV6"), KW_OK);
    // b0 equals 1 + a1 here (1 - 0.0947802... = 0.9052197...).
    EXPECT_DOUBLE_EQ(decoder.filters.lowpass_a1, -0.09478022481299522);
    EXPECT_DOUBLE_EQ(decoder.filters.lowpass_b0, 0.9052197751870048);
    EXPECT_EQ(decoder.filters.lowpass_state, 0.0);
    // KWAV6 gets only the one-pole low-pass, with no FIR response.
    EXPECT_FALSE(decoder.filters.fir);
}

TEST_F(EngineTest, WidebandModesDesignNothing) {
    ASSERT_EQ(configure("KWA16V6"), KW_OK);
    EXPECT_FALSE(encoder.input_fir || decoder.filters.fir);
}

TEST_F(EngineTest, FirDesignRefusesOtherRates) {
    // The mode entry is copied with only its rate changed, so the rate alone decides the refusal.
    ModeInfo off_rate = kModeTable[KW_MODE_KWA8V6];
    off_rate.sample_rate = 16000; // the taps are made for 8000 Hz only
    EXPECT_FALSE(design_fir(off_rate));
    EXPECT_EQ(filter_design_status(off_rate), KW_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(design_fir(kModeTable[KW_MODE_KWA8V6]));
}
