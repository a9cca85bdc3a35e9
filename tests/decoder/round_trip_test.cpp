// Round trips through the encoder and the decoder of every fixed-geometry mode: a steady tone
// comes back as a tone at the same frequency and at a plausible level.
#include <cmath>
#include <numbers>

#include <fftw3.h>

#include "decoder/decode_frame.h"
#include "decoder_fixture.h"
#include "encoder/encode_frame.h"

namespace decoder_test {
namespace {

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 10000.0;
constexpr int kFrames = 12;
constexpr int kSettlingFrames = 3;

double rms(const std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return std::sqrt(sum / x.size());
}

// Frequency of the strongest bin of the Hann-windowed spectrum of x.
double strongest_frequency(const std::vector<double>& x, double rate) {
    const int n = static_cast<int>(x.size());
    std::vector<double> windowed(x.size());
    for (int i = 0; i < n; ++i)
        windowed[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    std::vector<fftw_complex> spectrum(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, windowed.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    int best = 1;
    for (int k = 1; k <= n / 2; ++k) {
        const double p = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        if (p > spectrum[best][0] * spectrum[best][0] + spectrum[best][1] * spectrum[best][1])
            best = k;
    }
    return best * rate / n;
}

class RoundTrip : public DecoderTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(RoundTrip, ToneComesBackAtItsFrequencyAndLevel) {
    configure(GetParam());
    EncoderState encoder;
    ASSERT_EQ(encoder_init(encoder, GetParam()), KW_OK);
    const auto samples = static_cast<std::size_t>(engine.mode->frame_length);
    std::vector<uint8_t> frame(engine.mode->frame_bytes);
    std::vector<int16_t> pcm(samples), out(samples);
    std::vector<double> input, decoded;
    for (int f = 0; f < kFrames; ++f) {
        for (std::size_t n = 0; n < samples; ++n) {
            const double t = static_cast<double>(f * samples + n) / engine.mode->sample_rate;
            pcm[n] =
                static_cast<int16_t>(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t));
        }
        ASSERT_EQ(encode_frame(encoder, pcm, frame), FrameOutcome::coded);
        decode_frame(engine, frame, out);
        if (f < kSettlingFrames) continue;
        input.insert(input.end(), pcm.begin(), pcm.end());
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    EXPECT_NEAR(strongest_frequency(decoded, engine.mode->sample_rate), kToneHz, 20.0);
    // The HQ energy words restore the level; elsewhere the coarse codes and, at 8 kHz, the
    // emphasis of the input and output filters (about 1.5 per pass at 1 kHz) move it.
    const double ratio = rms(decoded) / rms(input);
    const double low = engine.mode->high_quality ? 0.9 : 0.3;
    const double high = engine.mode->high_quality ? 1.1 : 3.0;
    EXPECT_GT(ratio, low) << "decoded level " << rms(decoded);
    EXPECT_LT(ratio, high) << "decoded level " << rms(decoded);
}

INSTANTIATE_TEST_SUITE_P(Decoder, RoundTrip,
                         ::testing::Values(kModeTable[KW_MODE_KWAV6], kModeTable[KW_MODE_KWEV6],
                                           kModeTable[KW_MODE_KWA8V6], kModeTable[KW_MODE_KWA16V6],
                                           kModeTable[KW_MODE_KWA16V6HQ],
                                           kModeTable[KW_MODE_KWA32V6], kModeTable[KW_MODE_KWA48V6],
                                           kModeTable[KW_MODE_KWA48V6HQ]),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace decoder_test
