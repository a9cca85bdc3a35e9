// The objects' life cycle in every mode: an object in the caller's memory codes as a created one,
// a reset one as a new one, without allocating; the float samples against the 16-bit ones; and
// the version, delay and largest-frame figures against the mode table and the decoded audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "stream_runner.h"
#include "support/alloc_counter.h"

namespace codec_test {
namespace {

constexpr int kFrames = 24;

// EXPECT_EQ rather than ASSERT_EQ, because ASSERT_* can only be used in functions returning void;
// a refused creation is recorded as a failure and the returned Decoder wraps a null handle.
Decoder created_decoder(kw_mode mode, const std::vector<int16_t>& response) {
    kw_decoder* decoder = nullptr;
    EXPECT_EQ(kw_decoder_create_with_hrir(mode, response.data(), response.size(), &decoder), KW_OK);
    return Decoder(decoder);
}

// Same pattern as created_decoder: a failed creation is recorded and a null handle is wrapped.
Encoder created_encoder(kw_mode mode) {
    kw_encoder* encoder = nullptr;
    EXPECT_EQ(kw_encoder_create(mode, &encoder), KW_OK);
    return Encoder(encoder);
}

// Memory aligned as the interface asks, freed with the test.
struct AlignedFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Memory = std::unique_ptr<void, AlignedFree>;
// std::aligned_alloc expects bytes to be a multiple of KW_ALIGNMENT, which is why the placement
// test checks that the reported object sizes are multiples of it.
Memory aligned_memory(std::size_t bytes) {
    return Memory(std::aligned_alloc(KW_ALIGNMENT, bytes));
}

// Parameterised over every mode; INSTANTIATE_TEST_SUITE_P below supplies all_modes() and names
// each instance with mode_name.
class EveryMode : public ::testing::TestWithParam<kw_mode> {};

// Uses the mode table's name as the parameter's test name, so a failure reports the mode's name
// rather than an index.
std::string mode_name(const ::testing::TestParamInfo<kw_mode>& info) {
    kw_mode_info mode{};
    kw_mode_get_info(info.param, &mode);
    return mode.name;
}

// The objects from create are run first to give a reference; the objects placed by init must then
// code the same input into the same StreamOutput.
TEST_P(EveryMode, ObjectsInCallerMemoryCodeAsCreatedOnesAndAllocateNothing) {
    const kw_mode mode = GetParam();
    const auto input = test_signal(mode, kFrames, 3);
    const auto& response = test_response();
    Encoder encoder = created_encoder(mode);
    Decoder decoder = created_decoder(mode, response);
    const StreamOutput created = run_frames(encoder.get(), decoder.get(), input);
    ASSERT_FALSE(created.decoded.empty());

    const std::size_t encoder_bytes = kw_encoder_size(mode);
    const std::size_t decoder_bytes = kw_decoder_size(mode);
    ASSERT_GT(encoder_bytes, 0u);
    EXPECT_EQ(encoder_bytes % KW_ALIGNMENT, 0u);
    EXPECT_EQ(decoder_bytes % KW_ALIGNMENT, 0u);
    Memory encoder_memory = aligned_memory(encoder_bytes);
    Memory decoder_memory = aligned_memory(decoder_bytes);
    kw_encoder* placed_encoder = nullptr;
    kw_decoder* placed_decoder = nullptr;
    {
        // The counter is optional because some builds have no allocation counter; it is scoped to
        // the two init calls, so only they are required to allocate nothing.
        std::unique_ptr<AllocationCounter> counter;
        if (AllocationCounter::available()) counter = std::make_unique<AllocationCounter>();
        ASSERT_EQ(kw_encoder_init(mode, encoder_memory.get(), encoder_bytes, &placed_encoder),
                  KW_OK);
        ASSERT_EQ(kw_decoder_init_with_hrir(mode, response.data(), response.size(),
                                            decoder_memory.get(), decoder_bytes, &placed_decoder),
                  KW_OK);
        if (counter) {
            EXPECT_EQ(counter->count(), 0u);
        }
    }
    // The placed encoder's handle is the start of the caller's memory.
    EXPECT_EQ(static_cast<void*>(placed_encoder), encoder_memory.get());
    EXPECT_EQ(run_frames(placed_encoder, placed_decoder, input), created);

    // destroy on an object of init tears it down and frees nothing: the memory stays ours.
    kw_encoder_destroy(placed_encoder);
    kw_decoder_deinit(placed_decoder);
    kw_decoder_deinit(placed_decoder);
}

// The reset objects first code a different signal, so their state is dirty; after reset they must
// code the second signal exactly as a pair that has only ever seen it.
TEST_P(EveryMode, ResetObjectsCodeAsNewOnesAndAllocateNothing) {
    const kw_mode mode = GetParam();
    const auto first = test_signal(mode, kFrames, 5);
    const auto second = test_signal(mode, kFrames, 6);
    const auto& response = test_response();
    Encoder fresh_encoder = created_encoder(mode);
    Decoder fresh_decoder = created_decoder(mode, response);
    const StreamOutput fresh = run_frames(fresh_encoder.get(), fresh_decoder.get(), second);
    ASSERT_FALSE(fresh.decoded.empty());

    Encoder encoder = created_encoder(mode);
    Decoder decoder = created_decoder(mode, response);
    ASSERT_FALSE(run_frames(encoder.get(), decoder.get(), first).decoded.empty());
    {
        std::unique_ptr<AllocationCounter> counter;
        if (AllocationCounter::available()) counter = std::make_unique<AllocationCounter>();
        // The counter covers only the two resets.
        ASSERT_EQ(kw_encoder_reset(encoder.get()), KW_OK);
        ASSERT_EQ(kw_decoder_reset(decoder.get()), KW_OK);
        if (counter) {
            EXPECT_EQ(counter->count(), 0u);
        }
    }
    EXPECT_EQ(run_frames(encoder.get(), decoder.get(), second), fresh);

    // Preset to KW_MODE_COUNT, which is not a mode, so the check proves the call wrote the mode.
    kw_mode asked = KW_MODE_COUNT;
    EXPECT_EQ(kw_encoder_mode(encoder.get(), &asked), KW_OK);
    EXPECT_EQ(asked, mode);
    asked = KW_MODE_COUNT;
    EXPECT_EQ(kw_decoder_mode(decoder.get(), &asked), KW_OK);
    EXPECT_EQ(asked, mode);
}

// Samples that are k / 32768 code exactly as the 16-bit k; decoded floats are the 16-bit samples
// divided by 32768.
TEST_P(EveryMode, FloatSamplesMatchTheSixteenBitPath) {
    const kw_mode mode = GetParam();
    const auto input = test_signal(mode, kFrames, 7);
    const auto& response = test_response();
    Encoder encoder = created_encoder(mode);
    Decoder decoder = created_decoder(mode, response);
    const StreamOutput whole = run_frames(encoder.get(), decoder.get(), input);
    ASSERT_FALSE(whole.decoded.empty());

    Encoder float_encoder = created_encoder(mode);
    Decoder float_decoder = created_decoder(mode, response);
    const std::size_t spf = kw_mode_samples_per_frame(mode);
    std::vector<float> pcm(spf);
    std::vector<float> out(spf);
    std::vector<uint8_t> frame(KW_MAX_FRAME_BYTES);
    StreamOutput floats;
    std::vector<float> decoded;
    // Only whole frames are coded; a trailing part frame is skipped.
    for (std::size_t at = 0; at + spf <= input.size(); at += spf) {
        for (std::size_t i = 0; i < spf; ++i)
            pcm[i] = static_cast<float>(input[at + i]) / 32768.0f;
        const int bytes =
            kw_encode_float(float_encoder.get(), pcm.data(), spf, frame.data(), frame.size());
        ASSERT_GE(bytes, 0);
        // Each frame is stored as a one-byte length followed by its bytes, the layout that is
        // compared against run_frames' coded stream.
        floats.coded.push_back(static_cast<uint8_t>(bytes));
        floats.coded.insert(floats.coded.end(), frame.begin(), frame.begin() + bytes);
        // In KWEV6 an empty frame is taken as lost and concealed, as the 16-bit path handles it,
        // so both paths stay in step.
        const bool lost = bytes == 0 && mode == KW_MODE_KWEV6;
        const int samples =
            lost ? kw_conceal_float(float_decoder.get(), out.data(), out.size())
                 : kw_decode_float(float_decoder.get(), frame.data(),
                                   static_cast<std::size_t>(bytes), out.data(), out.size());
        ASSERT_EQ(samples, static_cast<int>(spf));
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    EXPECT_EQ(floats.coded, whole.coded);
    ASSERT_EQ(decoded.size(), whole.decoded.size());
    // Exact float equality: each decoded float must be the 16-bit sample divided by 32768, e.g.
    // -16384 gives exactly -0.5f.
    for (std::size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], static_cast<float>(whole.decoded[i]) / 32768.0f) << "sample " << i;
}

// The lag in [0, max_lag] at which b correlates best with a over count samples from start.
std::size_t best_lag(const std::vector<double>& a, const std::vector<double>& b, std::size_t start,
                     std::size_t count, std::size_t max_lag) {
    // The comparison is strict, so when two lags tie, the smaller lag is kept.
    std::size_t best_lag = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t lag = 0; lag <= max_lag; ++lag) {
        double sum = 0.0;
        // b is read up to index start + count + max_lag - 1. In the phaseless case that is 8 + 40
        // + 2 = 50 frames of a 60-frame signal, and otherwise 8 + 24 + 2 = 34 of 40, so the reads
        // stay in range.
        for (std::size_t i = start; i < start + count; ++i)
            sum += a[i] * b[i + lag];
        if (sum > best) {
            best = sum;
            best_lag = lag;
        }
    }
    return best_lag;
}

// The short-time energy of a signal (a moving average of its square over window samples), less
// its mean: what the low-rate modes keep of a waveform, since their peaks carry no phase.
std::vector<double> energy_envelope(const std::vector<int16_t>& signal, std::size_t window) {
    std::vector<double> envelope(signal.size(), 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        sum += static_cast<double>(signal[i]) * signal[i];
        // Once i reaches window, the oldest square leaves the sum; before that, fewer than window
        // squares are still divided by window, so the envelope ramps up over its first window
        // samples.
        if (i >= window) sum -= static_cast<double>(signal[i - window]) * signal[i - window];
        envelope[i] = sum / static_cast<double>(window);
    }
    double mean = 0.0;
    // Subtracting the mean keeps a constant level from dominating the correlation sum, so the lag
    // is chosen by how the energy varies over time.
    for (double v : envelope)
        mean += v / static_cast<double>(envelope.size());
    for (double& v : envelope)
        v -= mean;
    return envelope;
}

// The decoded stream lags the input by the delay the mode table gives: the cross-correlation of
// input and output peaks there. The low-rate modes send no phases, so their waveform is not the
// input's: there the energy envelopes are correlated, which pins the lag only to a quarter frame
// (the envelopes of their fully overlapped frames are smeared over two frames). The
// 3D modes run on a response that is a bare impulse.
TEST_P(EveryMode, DecodedAudioLagsTheInputByTheModesDelay) {
    const kw_mode mode = GetParam();
    const std::vector<int16_t> impulse = {16384};
    kw_mode_info info{};
    ASSERT_EQ(kw_mode_get_info(mode, &info), KW_OK);
    EXPECT_EQ(kw_mode_delay(mode), info.delay_samples);
    const std::size_t spf = info.samples_per_frame;
    // These two modes carry no phase, so only their energy envelopes can be lined up; they get a
    // longer signal and a second seed.
    const bool phaseless = mode == KW_MODE_KWEV6 || mode == KW_MODE_KWAV6;
    for (uint32_t seed : phaseless ? std::vector{1u, 11u} : std::vector{1u}) {
        SCOPED_TRACE(seed);
        const auto input = test_signal(mode, phaseless ? 60 : 40, seed);
        Encoder encoder = created_encoder(mode);
        Decoder decoder = created_decoder(mode, impulse);
        const StreamOutput output = run_frames(encoder.get(), decoder.get(), input);
        ASSERT_EQ(output.decoded.size(), input.size());
        // The correlation starts eight frames in, past the stream's start-up.
        const std::size_t start = 8 * spf;
        const std::size_t count = (phaseless ? 40 : 24) * spf;
        if (phaseless) {
            const std::size_t lag =
                best_lag(energy_envelope(input, 80), energy_envelope(output.decoded, 80), start,
                         count, 2 * spf);
            // The tolerance is a quarter frame: with spf = 320, any lag within 80 samples of the
            // table's delay passes.
            EXPECT_NEAR(static_cast<double>(lag), static_cast<double>(info.delay_samples),
                        static_cast<double>(spf) / 4);
        } else {
            const std::vector<double> a(input.begin(), input.end());
            const std::vector<double> b(output.decoded.begin(), output.decoded.end());
            EXPECT_EQ(best_lag(a, b, start, count, 2 * spf), info.delay_samples);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::ValuesIn(all_modes()), mode_name);

// How a float becomes a 16-bit sample: scaled by 32768, saturated, truncated toward zero, NaN as
// zero. A frame holding each float codes as the frame holding the sample it stands for.
TEST(FloatSamples, ConvertAsTheDecodersOwnOutputRule) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Worked cases: 1.0f scales to 32768 and saturates to 32767. -1.5f / 32768 scales to -1.5 and
    // truncates to -1. -0.9f / 32768 truncates to 0. -32767.5f / 32768 truncates to -32767.
    const struct {
        float in;
        int16_t expected;
    } cases[] = {
        {1.0f, 32767},
        {-1.0f, -32768},
        {3.5f, 32767},
        {-7.0f, -32768},
        {kInf, 32767},
        {-kInf, -32768},
        {kNaN, 0},
        {-kNaN, 0},
        {0.5f, 16384},
        {-1.5f / 32768, -1},
        {1.9f / 32768, 1},
        {-0.9f / 32768, 0},
        {32767.0f / 32768, 32767},
        {-32767.5f / 32768, -32767},
    };
    const kw_mode mode = KW_MODE_KWA16V6;
    const std::size_t spf = kw_mode_samples_per_frame(mode);
    auto base = test_signal(mode, 1, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in));
        // Every other float is exactly pcm[i] / 32768, so the two frames differ only by the
        // inserted run and the conversion rule is what gets tested.
        std::vector<int16_t> pcm = base;
        std::vector<float> floats(spf);
        for (std::size_t i = 0; i < spf; ++i)
            floats[i] = static_cast<float>(pcm[i]) / 32768.0f;
        // A run of the value in the loud middle of the frame, where it changes the coded peaks.
        for (std::size_t i = spf / 2; i < spf / 2 + 16; ++i) {
            floats[i] = c.in;
            pcm[i] = c.expected;
        }
        Encoder by_float = created_encoder(mode);
        Encoder by_int = created_encoder(mode);
        // Both buffers are compared whole; their unused tails stay zero, so the bytes past the
        // count must match too.
        std::vector<uint8_t> a(KW_MAX_FRAME_BYTES), b(KW_MAX_FRAME_BYTES);
        const int bytes_a = kw_encode_float(by_float.get(), floats.data(), spf, a.data(), a.size());
        const int bytes_b = kw_encode(by_int.get(), pcm.data(), spf, b.data(), b.size());
        ASSERT_EQ(bytes_a, bytes_b);
        EXPECT_EQ(a, b);
    }
}

// In this mode a frame is built around 256 samples and 24 bytes; 255 samples or a 23-byte output
// buffer are refused, as are samples past KW_MAX_FRAME_SAMPLES.
TEST(FloatSamples, RefusalsAreThoseOfTheSixteenBitCalls) {
    Encoder encoder = created_encoder(KW_MODE_KWA8V6);
    Decoder decoder = created_decoder(KW_MODE_KWA8V6, {});
    std::vector<float> pcm(KW_MAX_FRAME_SAMPLES, 0.0f);
    std::vector<uint8_t> frame(KW_MAX_FRAME_BYTES);
    EXPECT_EQ(kw_encode_float(encoder.get(), nullptr, 256, frame.data(), frame.size()),
              KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encode_float(encoder.get(), pcm.data(), 255, frame.data(), frame.size()),
              KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encode_float(encoder.get(), pcm.data(), KW_MAX_FRAME_SAMPLES + 1, frame.data(),
                              frame.size()),
              KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encode_float(encoder.get(), pcm.data(), 256, frame.data(), 23),
              KW_ERR_BUFFER_TOO_SMALL);
    pcm.assign(pcm.size(), 0.25f);
    EXPECT_EQ(kw_decode_float(decoder.get(), frame.data(), 24, pcm.data(), 255),
              KW_ERR_BUFFER_TOO_SMALL);
    // A refused decode must leave the output untouched.
    EXPECT_EQ(pcm[0], 0.25f); // refused: nothing written
    EXPECT_EQ(kw_decode_float(nullptr, frame.data(), 24, pcm.data(), 256), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_decode_float(decoder.get(), frame.data(), 24, nullptr, 256),
              KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_conceal_float(decoder.get(), nullptr, 256), KW_ERR_INVALID_ARGUMENT);
}

TEST(CallerMemory, MisalignedShortOrMissingMemoryIsRefused) {
    const kw_mode mode = KW_MODE_KWA16V6;
    const std::size_t bytes = kw_encoder_size(mode);
    // KW_ALIGNMENT extra bytes let base + 8 still have room for the object, so whenever
    // KW_ALIGNMENT exceeds 8 the misalignment is the only fault in that call.
    Memory memory = aligned_memory(bytes + KW_ALIGNMENT);
    auto* base = static_cast<unsigned char*>(memory.get());
    // Preset to a non-null value so the check can show that a refusal nulls the handle.
    auto* encoder = reinterpret_cast<kw_encoder*>(base); // must become null
    EXPECT_EQ(kw_encoder_init(mode, base + 8, bytes, &encoder), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(kw_encoder_init(mode, base, bytes - 1, &encoder), KW_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(kw_encoder_init(mode, nullptr, bytes, &encoder), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encoder_init(KW_MODE_COUNT, base, bytes, &encoder), KW_ERR_UNKNOWN_MODE);
    EXPECT_EQ(kw_encoder_init(mode, base, bytes, nullptr), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encoder_size(KW_MODE_COUNT), 0u);
    EXPECT_EQ(kw_decoder_size(KW_MODE_COUNT), 0u);

    kw_decoder* decoder = nullptr;
    const std::size_t decoder_bytes = kw_decoder_size(KW_MODE_KWA48V63D);
    Memory decoder_memory = aligned_memory(decoder_bytes);
    // A named response file that does not exist is reported as a missing response, while no
    // response at all for this mode is an invalid argument.
    EXPECT_EQ(kw_decoder_init(KW_MODE_KWA48V63D, "no-such-response.wav", decoder_memory.get(),
                              decoder_bytes, &decoder),
              KW_ERR_HRIR_MISSING);
    EXPECT_EQ(
        kw_decoder_init(KW_MODE_KWA48V63D, nullptr, decoder_memory.get(), decoder_bytes, &decoder),
        KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(decoder, nullptr);

    // A released object refuses what needs its state.
    ASSERT_EQ(kw_encoder_init(mode, base, bytes, &encoder), KW_OK);
    // After deinit, the memory no longer holds a usable object, so calls that need its state are
    // refused rather than run.
    kw_encoder_deinit(encoder);
    kw_mode asked = KW_MODE_COUNT;
    EXPECT_EQ(kw_encoder_reset(encoder), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encoder_mode(encoder, &asked), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encoder_reset(nullptr), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_decoder_reset(nullptr), KW_ERR_INVALID_ARGUMENT);
}

TEST(Figures, VersionAndLargestFramesAgreeWithTheModeTable) {
    const std::string expected = std::to_string(KWCODEC_VERSION_MAJOR) + "." +
                                 std::to_string(KWCODEC_VERSION_MINOR) + "." +
                                 std::to_string(KWCODEC_VERSION_PATCH);
    // The version string is the three version numbers joined by dots.
    EXPECT_EQ(kw_version_string(), expected);
    std::size_t bytes = 0;
    std::size_t samples = 0;
    // The largest frame size over all modes must equal the interface's KW_MAX_FRAME_BYTES and
    // KW_MAX_FRAME_SAMPLES, so buffers sized by those constants fit any mode.
    for (kw_mode mode : all_modes()) {
        bytes = std::max(bytes, kw_mode_bytes_per_frame(mode));
        samples = std::max(samples, kw_mode_samples_per_frame(mode));
    }
    EXPECT_EQ(bytes, static_cast<std::size_t>(KW_MAX_FRAME_BYTES));
    EXPECT_EQ(samples, static_cast<std::size_t>(KW_MAX_FRAME_SAMPLES));
}

} // namespace
} // namespace codec_test
