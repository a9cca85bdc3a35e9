// The synthesis chain: unnormalised inverse FFT and the KWE copy, the output FIR, overlap-add
// with a frame of the wrong length, the low-pass memory and the 16-bit conversion.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "decoder/decode_frame.h"
#include "decoder/synthesis.h"
#include "decoder_fixture.h"

namespace decoder_test {
namespace {

// The full period, used to build the expected sine of the saved transform.
constexpr double kTwoPi = 6.283185307179586;

// Each test configures its own mode by name, because every check here depends on one mode's
// geometry or filters.
class Synthesis : public DecoderTest {};

TEST_F(Synthesis, StorePcmSaturatesThenTruncatesTowardZero) {
    configure("KWA16V6");
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    // Each pair is an input and the sample it must become: the value is clamped to the 16-bit
    // range, truncated toward zero, infinities saturate and NaN gives 0.
    const std::vector<std::pair<double, int16_t>> cases = {
        {40000.0, 32767}, {-40000.0, -32768}, {1.9, 1},          {-1.9, -1},
        {32767.9, 32767}, {-32768.9, -32768}, {-0.5, 0},         {12345.99, 12345},
        {kInf, 32767},    {-kInf, -32768},    {kNan, 0},         {-kNan, 0},
        {-0.0, 0},        {32768.0, 32767},   {-32769.0, -32768}};
    // Every rotation of the cases, so that each one lands both in the leading samples and in
    // the few at the end of a shorter output.
    for (std::size_t rotation = 0; rotation < cases.size(); ++rotation) {
        for (std::size_t n = 0; n < cases.size(); ++n)
            engine.synthesis.output[n] = cases[(n + rotation) % cases.size()].first;
        // The extra last sample holds 7, and store_pcm gets a span one shorter, so it must not
        // write past the span it was given.
        std::vector<int16_t> out(cases.size() + 1, 7);
        store_pcm(engine.kernels, *engine.mode, engine.synthesis,
                  std::span(out).first(cases.size()));
        for (std::size_t n = 0; n < cases.size(); ++n) {
            const auto& [in, expected] = cases[(n + rotation) % cases.size()];
            EXPECT_EQ(out[n], expected) << in << " at sample " << n;
        }
        EXPECT_EQ(out.back(), 7);
    }
}

TEST_F(Synthesis, KweCopyHoldsTheRawUnnormalisedTransform) {
    configure("KWEV6");
    // One peak at bin 30 (position code 0) with amplitude code 1: level 4, gain 2, phase +90°.
    std::vector<uint8_t> frame = build_frame(engine, {.positions = {0}, .amplitudes = {1}});
    std::vector<int16_t> out(engine.mode->frame_length);
    decode_frame(engine, frame, out);
    // The bin is i·b at bin 30 and its mirror −i·b, so an unnormalised real inverse transform
    // gives −2·b·sin(2π·30·n/640) at each sample n.
    const double bin = 2.0 * std::pow(32767.0, 2.0 / 15);
    for (int n : {0, 1, 5, 100, 639}) {
        EXPECT_NEAR(engine.kwe_conceal.saved[n], -2.0 * bin * std::sin(kTwoPi * 30 * n / 640), 1e-9)
            << n;
    }
}

TEST_F(Synthesis, OutputFirRemovesDcAndNyquist) {
    configure("KWA8V6");
    for (int k = 0; k < engine.mode->spectrum_bins(); ++k) {
        engine.synthesis.spectrum[k][0] = 1.0;
        engine.synthesis.spectrum[k][1] = -2.0;
    }
    // Every bin starts at 1 − 2i; the filter must zero DC (bin 0) and Nyquist (bin 192) and
    // multiply each other bin by filters.fir[k].
    apply_output_fir(engine.kernels, *engine.mode, engine.filters, engine.synthesis);
    EXPECT_EQ(engine.synthesis.spectrum[0][0], 0.0);
    EXPECT_EQ(engine.synthesis.spectrum[0][1], 0.0);
    EXPECT_EQ(engine.synthesis.spectrum[192][0], 0.0);
    EXPECT_EQ(engine.synthesis.spectrum[192][1], 0.0);
    for (int k : {1, 50, 191}) {
        const double hre = engine.filters.fir[k][0], him = engine.filters.fir[k][1];
        // This is the complex product (hre + i·him)(1 − 2i), written out as its real and imaginary
        // parts.
        EXPECT_DOUBLE_EQ(engine.synthesis.spectrum[k][0], hre * 1.0 - him * -2.0);
        EXPECT_DOUBLE_EQ(engine.synthesis.spectrum[k][1], hre * -2.0 + him * 1.0);
    }
}

TEST_F(Synthesis, WrongLengthFramePlaysTheTailThenSilence) {
    for (const char* mode_name : {"KWA16V6", "KWEV6"}) {
        const ModeInfo& mode = mode_named(mode_name);
        configure(mode);
        std::vector<uint8_t> frame = build_frame(engine, {.positions = {5}, .amplitudes = {3}});
        std::vector<int16_t> out(engine.mode->frame_length);
        decode_frame(engine, frame, out);
        // The first frame must be audible, or the saved tail would be all zeros and the checks
        // below would prove nothing.
        ASSERT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t s) { return s != 0; }));
        const std::vector<double> tail(engine.synthesis.tail.get(),
                                       engine.synthesis.tail.get() + engine.mode->overlap);
        // The state is read before the short frame, because decoding that frame updates it.
        const double state = engine.filters.lowpass_state;

        // Dropping one byte gives a wrong-length frame: the output is the saved overlap tail
        // followed by zeros.
        frame.pop_back();
        decode_frame(engine, frame, out);
        double y = state; // the low-rate modes low-pass the tail
        for (int n = 0; n < engine.mode->frame_length; ++n) {
            double expected = n < engine.mode->overlap ? tail[n] : 0.0;
            if (engine.mode->output_lowpass == 1)
                expected = y = engine.filters.lowpass_b0 * expected - engine.filters.lowpass_a1 * y;
            // Clamping and then casting truncates toward zero, which matches store_pcm.
            EXPECT_EQ(out[n], static_cast<int16_t>(std::clamp(expected, -32768.0, 32767.0)))
                << mode.name << " sample " << n;
        }
        // The short frame must use up the tail, so a following frame starts from silence.
        EXPECT_TRUE(std::all_of(engine.synthesis.tail.get(),
                                engine.synthesis.tail.get() + engine.mode->overlap,
                                [](double v) { return v == 0.0; }));
    }
}

TEST_F(Synthesis, LowPassMemoryCarriesIntoTheNextFrame) {
    configure("KWAV6");
    engine.filters.lowpass_state = 1000.0;
    std::vector<int16_t> out(engine.mode->frame_length);
    decode_frame(engine, std::vector<uint8_t>(3), out); // wrong length: a silent frame
    // y[n] = 0.0947802 y[n-1] from a state of 1000: 94.78, 8.98, 0.85, ...
    EXPECT_EQ(out[0], 94);
    EXPECT_EQ(out[1], 8);
    // The output is truncated, not rounded, so 0.85 gives 0; over the whole frame the state decays
    // to near zero.
    EXPECT_EQ(out[2], 0);
    EXPECT_NEAR(engine.filters.lowpass_state, 0.0, 1e-9);
}

TEST_F(Synthesis, EngineNotReadyLeavesTheOutputAlone) {
    configure("KWA16V6");
    // After the release, decode_frame must not touch out, so the sentinel value 123 must survive
    // even a full frame of 0xFF bytes.
    decoder_release(engine);
    std::vector<int16_t> out(512, 123);
    decode_frame(engine, std::vector<uint8_t>(73, 0xFF), out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 123; }));
}

} // namespace
} // namespace decoder_test
