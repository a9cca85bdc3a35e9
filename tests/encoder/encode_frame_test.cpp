// The whole frame operation on audio: the silence test, the framing, the frame layout and
// padding of every mode, a sine coded at its bin, the input FIR's empty edge bins, the KWE
// outcomes, and no allocation per frame.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "encoder_test_util.h"
#include "support/alloc_counter.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

namespace {

using encoder_test::EngineFixture;
using encoder_test::FieldReader;
using encoder_test::test_audio;

// The expected shape of each mode: total frame bytes, payload bits, whether a one-byte rate header
// leads the frame (kwe), and whether the mode is a 3D one that needs an hrir.wav to configure
// (spatial).
struct ModeLayout {
    int32_t rate;
    const char* name;
    int32_t frame_bytes;
    int32_t payload_bits;
    bool kwe;
    bool spatial;
};

// The padding is the frame's bits minus header and payload, e.g. KWA16V6 is 73 * 8 - 580 = 4 bits,
// KWEV6 is (15 - 1) * 8 - 112 = 0, and KWA48V6HQ is 256 * 8 - 2044 = 4.
constexpr ModeLayout kLayouts[] = {
    {8000, "KWAV6", 14, 112, false, false},        {8000, "KWEV6", 15, 112, true, false},
    {8000, "KWA8V6", 24, 192, false, false},       {16000, "KWA16V6", 73, 580, false, false},
    {16000, "KWA16V6HQ", 129, 1028, false, false}, {32000, "KWA32V6", 96, 764, false, false},
    {48000, "KWA48V6", 96, 764, false, false},     {48000, "KWA48V6HQ", 256, 2044, false, false},
    {48000, "KWA48V63D", 96, 764, false, true},    {48000, "KWA48V6HQ3D", 256, 2044, false, true},
};

// Bytes past frame_bytes are filled with this value; counting them afterwards shows whether
// encode_frame wrote beyond its frame.
constexpr uint8_t kGuard = 0xA5;

class EncodeFrame : public EngineFixture {
  protected:
    // Encodes one frame into a buffer with guard bytes after frame_bytes.
    std::vector<uint8_t> encode(std::span<const int16_t> samples,
                                SendRule rule = SendRule::must_send) {
        // The vector is frame_bytes + 8 long and all of it is passed to encode_frame, so the 8
        // trailing guard bytes test that the encoder stays within frame_bytes even when given more
        // room.
        std::vector<uint8_t> frame(static_cast<std::size_t>(engine.mode->frame_bytes) + 8, kGuard);
        // The outcome is kept in the fixture so a test can check it after each call while still
        // getting the bytes back.
        outcome = encode_frame(engine, samples, frame, rule);
        return frame;
    }
    std::vector<int16_t> zeros() const {
        return std::vector<int16_t>(static_cast<std::size_t>(engine.mode->frame_length), 0);
    }
    // A test that reads this before any encode sees a refusal rather than a success.
    FrameOutcome outcome = FrameOutcome::refused;
};

TEST_F(EncodeFrame, EveryModeFillsExactlyItsFrameAndPadsWithZeroBits) {
    // The 3D modes configure only with an hrir.wav in the current directory.
    const ScratchDir dir("encoder-layout-");
    // The HRIR file is written inside the scratch directory so that the 3D rows of kLayouts can
    // configure.
    write_impulse_hrir("hrir.wav", 64);

    for (const ModeLayout& mode : kLayouts) {
        SCOPED_TRACE(mode.name);
        ASSERT_TRUE(configure(mode.name));
        EXPECT_EQ(engine.mode->frame_bytes, mode.frame_bytes);
        const int32_t header = mode.kwe ? 1 : 0;
        // Three consecutive frames of audio are encoded, so the frame that is checked comes after
        // the overlap memory already holds sound.
        const auto audio = test_audio(3 * engine.mode->frame_length, mode.rate);
        std::vector<uint8_t> frame;
        for (int i = 0; i < 3; ++i) {
            frame = encode(
                std::span(audio).subspan(static_cast<std::size_t>(i) * engine.mode->frame_length,
                                         engine.mode->frame_length));
            ASSERT_EQ(outcome, FrameOutcome::coded);
        }
        EXPECT_EQ(frame_bits(*engine.mode), mode.payload_bits);
        // All 8 guard bytes must still hold kGuard.
        EXPECT_EQ(std::count(frame.begin() + mode.frame_bytes, frame.end(), kGuard), 8);
        if (mode.kwe) {
            EXPECT_EQ(frame[0], 0); // the rate header byte is the rate control's
        }
        // In KWE modes the payload starts after the rate header byte, so the reader skips that
        // byte.
        FieldReader reader{std::span<const uint8_t>(frame).subspan(header)};
        reader.read(mode.payload_bits);
        // For example, KWA32V6 gives (96 - 0) * 8 - 764 = 4 padding bits, all of which must read
        // as zero.
        const int32_t padding = (mode.frame_bytes - header) * 8 - mode.payload_bits;
        EXPECT_EQ(reader.read(padding), 0u);
        // A frame that is all zeros would pass the padding check trivially; requiring a nonzero
        // byte shows that real fields were written.
        EXPECT_TRUE(std::any_of(frame.begin() + header, frame.begin() + mode.frame_bytes,
                                [](uint8_t b) { return b != 0; }));
    }
}

TEST_F(EncodeFrame, Kwa16FrameEndsWithFourClearBits) {
    ASSERT_TRUE(configure("KWA16V6"));
    // Full-scale noise sets bits everywhere the fields reach.
    std::vector<int16_t> noise(512);
    // Uses a linear congruential generator whose upper 16 bits become each sample, so values span
    // the full int16 range.
    uint32_t state = 3;
    for (auto& s : noise)
        s = static_cast<int16_t>((state = state * 1664525u + 1013904223u) >> 16);
    // The first encode fills the overlap memory, so the second frame's transform sees noise from
    // start to end.
    encode(noise);
    const auto frame = encode(noise);
    // The 580 payload bits fill bytes 0..71 (576 bits) and then 4 low bits of byte 72, because the
    // stream starts at the low bit; the high nibble is padding.
    EXPECT_EQ(frame[72] & 0xF0, 0);
}

TEST_F(EncodeFrame, Hq48EnergyWordsAreTheLastPayloadBits) {
    ASSERT_TRUE(configure("KWA48V6HQ"));
    const auto audio = test_audio(1536, 48000);
    const auto frame = encode(audio);
    // Both band energies must be above 1 so that their 32-bit words are nonzero and the comparison
    // means something.
    ASSERT_GT(engine.analysis.low_band_energy, 1.0);
    ASSERT_GT(engine.analysis.high_band_energy, 1.0);
    FieldReader reader{frame};
    // This skips 2044 - 96 = 1948 bits, so the last three 32-bit words of the payload come next,
    // followed by 4 padding bits that make 2048.
    reader.read(2044 - 96);
    // Each energy is stored as its value truncated to uint32_t.
    EXPECT_EQ(reader.read(32), static_cast<uint32_t>(engine.analysis.frame_energy));
    EXPECT_EQ(reader.read(32), static_cast<uint32_t>(engine.analysis.low_band_energy));
    EXPECT_EQ(reader.read(32), static_cast<uint32_t>(engine.analysis.high_band_energy));
    EXPECT_EQ(reader.read(4), 0u);
}

TEST_F(EncodeFrame, SilenceThresholdIsOneInHqModesAndThreeOtherwise) {
    struct Case {
        int32_t rate;
        const char* name;
        std::size_t at;
        int16_t value;
        int silent;
    };
    const Case cases[] = {
        {16000, "KWA16V6HQ", 0, 0, 1},    {16000, "KWA16V6HQ", 0, 1, 0},
        {16000, "KWA16V6HQ", 511, -1, 0}, {48000, "KWA48V6HQ", 700, 1, 0},
        {16000, "KWA16V6", 100, 2, 1},    {16000, "KWA16V6", 100, -3, 0},
        {16000, "KWA16V6", 0, 5, 0},      {8000, "KWA8V6", 255, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" sample ") + std::to_string(c.value));
        ASSERT_TRUE(configure(c.name));
        auto samples = zeros();
        // In modes whose threshold is 3, the rest of the frame cycles -2, -1, 0, 1, 2, all below
        // the threshold, so only the case's sample decides: 2 keeps the frame silent, while -3 and
        // 5 do not.
        if (engine.mode->silence_threshold ==
            3) // the rest of the frame at the edge of silence: -2..2
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = (i % 5) - 2;
        samples[c.at] = c.value;
        // The overlap memory is copied with a 42.0 marker in slot 0, so a silent frame can be
        // shown to leave the memory as it was.
        std::vector<double> overlap(engine.framing.memory.get(),
                                    engine.framing.memory.get() + engine.mode->overlap);
        overlap[0] = engine.framing.memory[0] = 42.0;
        const auto frame = encode(samples);
        EXPECT_EQ(outcome == FrameOutcome::silent, c.silent == 1);
        if (c.silent == 1) {
            // A silent frame comes out as all-zero bytes and does not advance the overlap memory.
            EXPECT_TRUE(std::all_of(frame.begin(), frame.begin() + engine.mode->frame_bytes,
                                    [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::equal(overlap.begin(), overlap.end(), engine.framing.memory.get()));
        }
    }
}

// One sample at every place of the frame, at the threshold, just inside it and at the ends of
// the 16-bit range, on an otherwise zero frame.
TEST_F(EncodeFrame, SilenceTestHearsOneLoudSampleAnywhere) {
    for (const char* name : {"KWA8V6", "KWA16V6HQ", "KWEV6"}) {
        ASSERT_TRUE(configure(name));
        const auto threshold = static_cast<int16_t>(engine.mode->silence_threshold);
        // A sample counts as loud from the threshold's magnitude upward, on either sign; -32768
        // checks the one int16 value that has no positive counterpart.
        const std::pair<int16_t, bool> values[] = {{threshold, false},
                                                   {static_cast<int16_t>(-threshold), false},
                                                   {static_cast<int16_t>(threshold - 1), true},
                                                   {static_cast<int16_t>(1 - threshold), true},
                                                   {32767, false},
                                                   {-32768, false}};
        auto samples = zeros();
        // One position at a time holds each value, and it is reset to 0 afterwards, so exactly one
        // sample is nonzero in every check.
        for (std::size_t at = 0; at < samples.size(); ++at) {
            for (const auto& [value, silent] : values) {
                samples[at] = value;
                // frame_is_silent is called directly, so the test covers every position without
                // encoding a frame for each one.
                EXPECT_EQ(frame_is_silent(engine.kernels, *engine.mode, samples), silent)
                    << name << " sample " << value << " at " << at;
            }
            samples[at] = 0;
        }
    }
}

// Two frames in a row against the plain definition: the transform input is the raw overlap
// memory followed by the frame, times the window; the memory then holds the raw last samples.
// Overlaps equal to and shorter than the frame; a row whose overlap is longer is refused.
TEST_F(EncodeFrame, FramingIsMemoryThenFrameTimesTheWindow) {
    struct Case {
        const char* name;
        int32_t frame_length, overlap; // 0: the mode's own
    };
    // A 64-sample frame with a 96-sample overlap has its overlap longer than the frame, so
    // encoder_init must refuse it with KW_ERR_INVALID_ARGUMENT.
    ModeInfo overlapping = *mode_by_name("KWA16V6");
    overlapping.frame_length = 64;
    overlapping.overlap = 96;
    EXPECT_EQ(encoder_init(engine, overlapping), KW_ERR_INVALID_ARGUMENT);
    for (const Case c : {Case{"KWEV6", 0, 0}, Case{"KWA16V6HQ", 0, 0}, Case{"KWA16V6", 0, 0},
                         Case{"KWA16V6", 320, 96}}) {
        SCOPED_TRACE(c.name + std::string(" overlap ") + std::to_string(c.overlap));
        ModeInfo mode = *mode_by_name(c.name);
        if (c.frame_length != 0) {
            mode.frame_length = c.frame_length;
            mode.overlap = c.overlap;
        }
        ASSERT_EQ(encoder_init(engine, mode), KW_OK);
        // raw holds overlap + frame_length samples and its first fft_size entries are compared, so
        // the memory followed by the frame must span the whole transform input.
        const int32_t n = engine.mode->fft_size(), overlap = engine.mode->overlap;
        std::vector<double> memory(engine.framing.memory.get(),
                                   engine.framing.memory.get() + overlap);
        // Two different frames in a row, so the second frame's memory is the one the first frame
        // left behind.
        for (uint32_t seed : {1u, 2u}) {
            const auto samples =
                test_audio(engine.mode->frame_length, engine.mode->sample_rate, seed);
            std::vector<double> raw(memory);
            raw.insert(raw.end(), samples.begin(), samples.end());
            frame_and_window(engine.kernels, *engine.mode, engine.framing, samples);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(engine.framing.input[i], raw[i] * engine.framing.window[i])
                    << "sample " << i;
            // With overlap 96 and frame 320, the new memory is frame samples 224..319, i.e. raw
            // indices 320..415.
            memory.assign(raw.end() - overlap, raw.end());
            EXPECT_TRUE(std::equal(memory.begin(), memory.end(), engine.framing.memory.get()));
        }
    }
}

TEST_F(EncodeFrame, NothingHappensWhileTheEngineIsNotReady) {
    // A default engine is not ready, and 256 bytes of frame space do not change that: the frame is
    // refused and every byte is left as the guard.
    ASSERT_EQ(engine.ready, 0); // never configured
    std::vector<int16_t> samples(1536, 1000);
    std::vector<uint8_t> frame(256, kGuard);
    EXPECT_EQ(encode_frame(engine, samples, frame), FrameOutcome::refused);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), kGuard), 256);
}

TEST_F(EncodeFrame, TooShortBufferIsRefusedUntouched) {
    ASSERT_TRUE(configure("KWA16V6"));
    const auto audio = test_audio(512, 16000);
    // 72 bytes is one short of KWA16V6's 73; a complete buffer with 511 samples, one short of the
    // frame, is refused in the same way.
    std::vector<uint8_t> frame(72, kGuard);
    EXPECT_EQ(encode_frame(engine, audio, frame), FrameOutcome::refused);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), kGuard), 72);
    std::vector<uint8_t> full(73, kGuard);
    EXPECT_EQ(encode_frame(engine, std::span(audio).first(511), full), FrameOutcome::refused);
    EXPECT_EQ(std::count(full.begin(), full.end(), kGuard), 73);
}

TEST_F(EncodeFrame, SineIsCodedAsThePeakAtItsBin) {
    struct Case {
        int32_t rate;
        const char* name;
        int32_t bin;
    };
    for (const Case c :
         {Case{16000, "KWA16V6", 40}, Case{8000, "KWA8V6", 57}, Case{48000, "KWA48V6HQ", 301}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(configure(c.name));
        // The sine is exactly periodic in c.bin cycles per fft_size samples, so its energy falls
        // at that bin.
        std::vector<int16_t> sine(static_cast<std::size_t>(2 * engine.mode->frame_length));
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = static_cast<int16_t>(
                10000 * std::sin(kEngineTwoPi * c.bin * i / engine.mode->fft_size()));
        // The first frame primes the overlap memory, so the transform of the second frame contains
        // only the sine.
        encode(std::span(sine).first(engine.mode->frame_length));
        const auto frame = encode(std::span(sine).last(engine.mode->frame_length));
        // Walk the items as a decoder would and find the loudest one.
        FieldReader reader{frame};
        std::vector<uint32_t> positions, amplitudes;
        // The frame lists every peak position first and then every amplitude.
        for (int32_t i = 0; i < engine.mode->peak_count; ++i)
            positions.push_back(reader.read(engine.mode->quantiser->peak_position_bits));
        for (int32_t i = 0; i < engine.mode->peak_count; ++i)
            amplitudes.push_back(reader.read(engine.mode->peak_amplitude_bits));
        const int32_t e = engine.mode->peak_delta_escape;
        int32_t bin = 0, loudest_bin = -1;
        uint32_t loudest = 0;
        for (int32_t i = 0; i < engine.mode->peak_count; ++i) {
            const uint32_t v = positions[static_cast<std::size_t>(i)];
            // A position field is a delta from the previous peak: 0 is an escape that adds 2 * e,
            // 7 adds 4 * e when long_escape is set, and any other value adds itself, e.g. 3 then 5
            // gives bins 3 and 8.
            if (v == 0)
                bin += 2 * e;
            else if (v == 7 && engine.mode->long_escape)
                bin += 4 * e;
            else
                bin += static_cast<int32_t>(v);
            // The comparison is strict, so among equal amplitudes the earliest peak stays the
            // loudest.
            if (amplitudes[static_cast<std::size_t>(i)] > loudest) {
                loudest = amplitudes[static_cast<std::size_t>(i)];
                loudest_bin = bin;
            }
        }
        EXPECT_EQ(loudest_bin, c.bin);
    }
}

TEST_F(EncodeFrame, InputFirLeavesDcAndNyquistEmpty) {
    for (const char* name : {"KWA8V6", "KWAV6"}) {
        ASSERT_TRUE(configure(name));
        // A constant 12000 is pure DC, yet after the input FIR both the DC bin and the
        // half_fft_size bin must be exactly zero in both parts.
        std::vector<int16_t> dc(static_cast<std::size_t>(engine.mode->frame_length), 12000);
        encode(dc);
        EXPECT_EQ(engine.analysis.spectrum[0][0], 0.0);
        EXPECT_EQ(engine.analysis.spectrum[0][1], 0.0);
        EXPECT_EQ(engine.analysis.spectrum[engine.mode->half_fft_size()][0], 0.0);
        EXPECT_EQ(engine.analysis.spectrum[engine.mode->half_fft_size()][1], 0.0);
    }
}

TEST_F(EncodeFrame, KweSilentFramesAreSentOnceThenSkippedUnlessForced) {
    using enum FrameOutcome;
    for (SendRule rule : {SendRule::may_leave_out, SendRule::must_send}) {
        // Each rule starts from a freshly configured engine, so the KWE state of the previous pass
        // cannot carry over.
        ASSERT_TRUE(configure("KWEV6"));
        const auto audio = test_audio(320, 8000);
        encode(audio);
        ASSERT_EQ(outcome, coded);
        std::vector<FrameOutcome> outcomes;
        for (int i = 0; i < 3; ++i) {
            encode(zeros(), rule);
            outcomes.push_back(outcome);
        }
        // With must_send every zero frame is reported silent; with may_leave_out only the first
        // after sound is sent, and later ones are left_out.
        EXPECT_EQ(outcomes,
                  (rule == SendRule::must_send ? std::vector{silent, silent, silent}
                                               : std::vector{silent, left_out, left_out}));
        EXPECT_EQ(engine.kwe.flags[100] + engine.kwe.values[100], 0.0);
    }
}

TEST_F(EncodeFrame, KweSkipsUnchangedFramesAndReportsWeakOnesSilent) {
    ASSERT_TRUE(configure("KWEV6"));
    const auto audio = test_audio(320, 8000);
    encode(audio);
    const auto coded = encode(audio, SendRule::may_leave_out); // after a full overlap: changed
    ASSERT_EQ(outcome, FrameOutcome::coded);
    // Bytes 1 and 2 are the first payload bytes after the KWE header byte, so a nonzero value
    // there shows that a payload was coded.
    EXPECT_NE(coded[1] | coded[2], 0);
    auto frame = encode(audio, SendRule::may_leave_out); // now identical to the last coded frame
    EXPECT_EQ(outcome, FrameOutcome::left_out);
    // A left-out frame still comes back with all 15 of its bytes set to zero.
    EXPECT_TRUE(std::all_of(frame.begin(), frame.begin() + 15, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(engine.kwe.previous_silent, 0);
    // The default rule is must_send, so the unchanged frame is coded anyway, and with the same
    // input and memory it gives the same bytes as before.
    frame = encode(audio); // forced: coded whatever changed
    EXPECT_EQ(outcome, FrameOutcome::coded);
    EXPECT_EQ(frame, coded);

    // A frame whose strongest peak is below 10 counts as silent. Its first transform still
    // spans the loud frame before it.
    std::vector<int16_t> faint(320);
    for (std::size_t i = 0; i < faint.size(); ++i)
        faint[i] = static_cast<int16_t>(i % 2 ? 4 : -4);
    encode(faint, SendRule::may_leave_out);
    // The first faint frame's transform still includes the loud memory, so its peaks are strong
    // enough not to count as silent.
    ASSERT_NE(outcome, FrameOutcome::silent);
    encode(faint, SendRule::may_leave_out);
    EXPECT_EQ(outcome, FrameOutcome::silent); // the first weak frame after sound is sent
    EXPECT_EQ(engine.kwe.previous_silent, 1);
    encode(faint, SendRule::may_leave_out);
    EXPECT_EQ(outcome, FrameOutcome::left_out);
}

TEST_F(EncodeFrame, AllocatesNothingPerFrame) {
    if (!AllocationCounter::available()) GTEST_SKIP() << "no allocation counter in this build";
    for (const ModeLayout& mode : kLayouts) {
        // The 3D modes are skipped here, since no hrir.wav is written in this test.
        if (mode.spatial) continue;
        ASSERT_TRUE(configure(mode.name));
        const auto audio = test_audio(engine.mode->frame_length, mode.rate);
        std::vector<uint8_t> frame(static_cast<std::size_t>(engine.mode->frame_bytes));
        // The counter is created after configure and after the frame buffer is allocated, so only
        // the three encode_frame calls are counted.
        AllocationCounter counter;
        for (int i = 0; i < 3; ++i)
            encode_frame(engine, audio, frame, SendRule::may_leave_out);
        EXPECT_EQ(counter.count(), 0u) << mode.name;
    }
}

} // namespace
