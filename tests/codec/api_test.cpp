// The public interface: mode lookups and what they answer, every creation failure and bad
// argument with its status, the byte counts encode returns, and no allocation per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "stream_runner.h"
#include "support/alloc_counter.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

namespace codec_test {
namespace {

// Expected answers for one mode. The three int flags are compared with the matching kw_mode_info
// fields, so they hold 0 or 1.
struct ExpectedMode {
    const char* name;
    kw_mode mode;
    unsigned payload_type, rate, frame_ms, samples, bytes, bit_rate;
    int variable_rate, high_quality, needs_hrir;
};

// One row per enum mode. The bit rates follow from bytes per frame and frame length: for KWA16V6,
// 73 bytes × 8 bits every 32 ms gives 18250, and for KWEV6, 15 × 8 every 40 ms gives 3000. Payload
// types 107 to 109 have no row; they are aliases covered below.
constexpr ExpectedMode kExpected[] = {
    {"KWEV6", KW_MODE_KWEV6, 99, 8000, 40, 320, 15, 3000, 1, 0, 0},
    {"KWAV6", KW_MODE_KWAV6, 100, 8000, 40, 320, 14, 2800, 0, 0, 0},
    {"KWA8V6", KW_MODE_KWA8V6, 101, 8000, 32, 256, 24, 6000, 0, 0, 0},
    {"KWA16V6", KW_MODE_KWA16V6, 102, 16000, 32, 512, 73, 18250, 0, 0, 0},
    {"KWA32V6", KW_MODE_KWA32V6, 103, 32000, 32, 1024, 96, 24000, 0, 0, 0},
    {"KWA48V6", KW_MODE_KWA48V6, 104, 48000, 32, 1536, 96, 24000, 0, 0, 0},
    {"KWA16V6HQ", KW_MODE_KWA16V6HQ, 105, 16000, 32, 512, 129, 32250, 0, 1, 0},
    {"KWA48V6HQ", KW_MODE_KWA48V6HQ, 106, 48000, 32, 1536, 256, 64000, 0, 1, 0},
    {"KWA48V63D", KW_MODE_KWA48V63D, 110, 48000, 32, 1536, 96, 24000, 0, 0, 1},
    {"KWA48V6HQ3D", KW_MODE_KWA48V6HQ3D, 111, 48000, 32, 1536, 256, 64000, 0, 1, 1},
};

// Before each lookup, mode is reset to KW_MODE_COUNT. A lookup that returned KW_OK without writing
// its answer would then fail the comparison instead of passing on the previous value.
TEST(ModeLookup, EveryModeAnswersByNameAndPayloadType) {
    for (const ExpectedMode& e : kExpected) {
        SCOPED_TRACE(e.name);
        kw_mode mode = KW_MODE_COUNT;
        ASSERT_EQ(kw_mode_from_name(e.name, &mode), KW_OK);
        EXPECT_EQ(mode, e.mode);
        mode = KW_MODE_COUNT;
        ASSERT_EQ(kw_mode_from_payload_type(e.payload_type, &mode), KW_OK);
        EXPECT_EQ(mode, e.mode);
        kw_mode_info info{};
        ASSERT_EQ(kw_mode_get_info(e.mode, &info), KW_OK);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ(info.payload_type, e.payload_type);
        EXPECT_EQ(info.sample_rate, e.rate);
        EXPECT_EQ(info.frame_ms, e.frame_ms);
        EXPECT_EQ(info.samples_per_frame, e.samples);
        // Samples per frame must also equal rate × frame length: 48000 × 32 / 1000 = 1536.
        EXPECT_EQ(info.samples_per_frame, e.rate * e.frame_ms / 1000);
        EXPECT_EQ(info.bytes_per_frame, e.bytes);
        EXPECT_EQ(info.bit_rate, e.bit_rate);
        EXPECT_EQ(info.variable_rate, e.variable_rate);
        EXPECT_EQ(info.high_quality, e.high_quality);
        EXPECT_EQ(info.needs_hrir, e.needs_hrir);
        // The single-value accessors must agree with what kw_mode_get_info filled in.
        EXPECT_EQ(kw_mode_sample_rate(e.mode), e.rate);
        EXPECT_EQ(kw_mode_samples_per_frame(e.mode), e.samples);
        EXPECT_EQ(kw_mode_bytes_per_frame(e.mode), e.bytes);
        EXPECT_EQ(kw_mode_bit_rate(e.mode), e.bit_rate);
    }
}

// Matching ignores letter case but not length. A prefix, a trailing character or a trailing space
// each gives KW_ERR_UNKNOWN_MODE. A null name or a null result pointer is a bad argument rather
// than an unknown mode.
TEST(ModeLookup, NamesIgnoreCaseButMustBeWhole) {
    kw_mode mode = KW_MODE_COUNT;
    EXPECT_EQ(kw_mode_from_name("kWa48v6Hq3d", &mode), KW_OK);
    EXPECT_EQ(mode, KW_MODE_KWA48V6HQ3D);
    for (const char* name : {"", "KWA48", "KWA48V6HQ3DX", "PCMU", "KWA48V6 "})
        EXPECT_EQ(kw_mode_from_name(name, &mode), KW_ERR_UNKNOWN_MODE) << '"' << name << '"';
    EXPECT_EQ(kw_mode_from_name(nullptr, &mode), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_mode_from_name("KWEV6", nullptr), KW_ERR_INVALID_ARGUMENT);
}

// These payload types have no table row, yet all resolve: 107 and 109 to KWEV6, and 108 to KWAV6.
TEST(ModeLookup, PayloadTypeAliasesAndUnknownTypes) {
    for (auto [pt, expected] :
         {std::pair{107u, KW_MODE_KWEV6}, {109u, KW_MODE_KWEV6}, {108u, KW_MODE_KWAV6}}) {
        kw_mode mode = KW_MODE_COUNT;
        ASSERT_EQ(kw_mode_from_payload_type(pt, &mode), KW_OK) << pt;
        EXPECT_EQ(mode, expected) << pt;
    }
    kw_mode mode = KW_MODE_COUNT;
    // 98 and 112 sit just below and just above the types 99 to 111 in use. 0, 8 and 1000 lie
    // further out.
    for (unsigned pt : {0u, 8u, 98u, 112u, 1000u})
        EXPECT_EQ(kw_mode_from_payload_type(pt, &mode), KW_ERR_UNKNOWN_MODE) << pt;
    EXPECT_EQ(kw_mode_from_payload_type(99, nullptr), KW_ERR_INVALID_ARGUMENT);
}

TEST(ModeLookup, ModesOutsideTheEnumAreUnknown) {
    kw_mode_info info{};
    // Values cast into kw_mode from outside the enum. The numeric accessors answer 0 for them
    // instead of a status.
    for (int m : {-1, int{KW_MODE_COUNT}, 1000}) {
        const auto mode = static_cast<kw_mode>(m);
        EXPECT_EQ(kw_mode_get_info(mode, &info), KW_ERR_UNKNOWN_MODE) << m;
        EXPECT_EQ(kw_mode_sample_rate(mode), 0u) << m;
        EXPECT_EQ(kw_mode_bytes_per_frame(mode), 0u) << m;
        // The result pointer is seeded with a non-null address it never dereferences. The test can
        // then see that a failed create writes nullptr into it rather than leaving it alone.
        kw_encoder* encoder = reinterpret_cast<kw_encoder*>(&info);
        EXPECT_EQ(kw_encoder_create(mode, &encoder), KW_ERR_UNKNOWN_MODE) << m;
        EXPECT_EQ(encoder, nullptr);
        kw_decoder* decoder = reinterpret_cast<kw_decoder*>(&info);
        EXPECT_EQ(kw_decoder_create(mode, nullptr, &decoder), KW_ERR_UNKNOWN_MODE) << m;
        EXPECT_EQ(decoder, nullptr);
    }
    EXPECT_EQ(kw_mode_get_info(KW_MODE_KWEV6, nullptr), KW_ERR_INVALID_ARGUMENT);
}

TEST(Statuses, EveryStatusHasItsOwnMessage) {
    std::set<std::string> messages;
    // The loop covers every integer from KW_OK down to KW_ERR_FRAME_LENGTH. Each must have a
    // non-empty message, and set insertion reports a second occurrence of any text. -1000 lies
    // outside the range and gets the fallback text.
    for (int status = KW_OK; status >= KW_ERR_FRAME_LENGTH; --status) {
        const std::string message = kw_strerror(status);
        EXPECT_FALSE(message.empty()) << status;
        EXPECT_TRUE(messages.insert(message).second) << status << ": " << message;
    }
    EXPECT_STREQ(kw_strerror(-1000), "unknown status");
}

// The 3D decoders need a response: each way it can be missing or wrong has its status.
TEST(Creation, ThreeDimensionalDecoderSaysWhatIsWrongWithTheResponse) {
    const ScratchDir dir("kwapi-");
    // Each file is built to trigger one status. An impulse response relabelled as one channel is
    // unsupported. A hundred 'x' bytes are malformed. The same response with every sample zeroed
    // is empty. A directory named like a WAV file is unreadable.
    WavBytes mono = impulse_hrir(32);
    mono.channels = 1;
    write_bytes("mono.wav", mono.bytes());
    write_bytes("text.wav", std::vector<uint8_t>(100, 'x'));
    WavBytes silent = impulse_hrir(32);
    std::fill(silent.samples.begin(), silent.samples.end(), int16_t{0});
    write_bytes("zeros.wav", silent.bytes());
    write_impulse_hrir("good.wav", 32);
    std::filesystem::create_directory("folder.wav");
    struct Case {
        const char* path;
        int status;
    };
    for (const Case c :
         {Case{"good.wav", KW_OK}, Case{"missing.wav", KW_ERR_HRIR_MISSING},
          Case{"text.wav", KW_ERR_HRIR_MALFORMED}, Case{"mono.wav", KW_ERR_HRIR_UNSUPPORTED},
          Case{"zeros.wav", KW_ERR_HRIR_EMPTY}, Case{"folder.wav", KW_ERR_HRIR_UNREADABLE},
          Case{nullptr, KW_ERR_INVALID_ARGUMENT}}) {
        // Both 3D modes must give the same status for each path. A decoder comes back exactly when
        // the status is KW_OK. destroy is called on null as well, which the create tests below
        // show is accepted.
        for (kw_mode mode : {KW_MODE_KWA48V63D, KW_MODE_KWA48V6HQ3D}) {
            SCOPED_TRACE(c.path != nullptr ? c.path : "null path");
            kw_decoder* decoder = nullptr;
            EXPECT_EQ(kw_decoder_create(mode, c.path, &decoder), c.status);
            EXPECT_EQ(decoder != nullptr, c.status == KW_OK);
            kw_decoder_destroy(decoder);
        }
    }
    // Modes without a response ignore the path; encoders never need one.
    kw_decoder* plain = nullptr;
    // A path that does not exist still succeeds for a mode without a response, because that mode
    // never opens it.
    EXPECT_EQ(kw_decoder_create(KW_MODE_KWA48V6, "missing.wav", &plain), KW_OK);
    kw_decoder_destroy(plain);
    kw_encoder* encoder = nullptr;
    EXPECT_EQ(kw_encoder_create(KW_MODE_KWA48V63D, &encoder), KW_OK);
    kw_encoder_destroy(encoder);
}

TEST(Creation, ResponseInMemoryIsCheckedToo) {
    kw_decoder* decoder = nullptr;
    const std::vector<int16_t> zeros(64, 0);
    // All-zero samples count as an empty response. So does a null pointer with a count of zero. A
    // null pointer with a non-zero count is a bad argument instead.
    EXPECT_EQ(kw_decoder_create_with_hrir(KW_MODE_KWA48V63D, zeros.data(), zeros.size(), &decoder),
              KW_ERR_HRIR_EMPTY);
    EXPECT_EQ(kw_decoder_create_with_hrir(KW_MODE_KWA48V63D, nullptr, 0, &decoder),
              KW_ERR_HRIR_EMPTY);
    EXPECT_EQ(kw_decoder_create_with_hrir(KW_MODE_KWA48V63D, nullptr, 5, &decoder),
              KW_ERR_INVALID_ARGUMENT);
    // decoder stays null through all three failures above.
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(kw_decoder_create_with_hrir(KW_MODE_KWA48V63D, zeros.data(), 1, nullptr),
              KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encoder_create(KW_MODE_KWEV6, nullptr), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_decoder_create(KW_MODE_KWEV6, nullptr, nullptr), KW_ERR_INVALID_ARGUMENT);
    kw_encoder_destroy(nullptr); // harmless
    kw_decoder_destroy(nullptr);
}

// Frame calls refuse what they cannot serve and leave the caller's buffers alone.
TEST(FrameCalls, BadArgumentsAndSmallBuffersAreRefusedUntouched) {
    // One KWE mode and one KWA mode. frame is filled with 0xA5 and out with 77, so any write by a
    // refused call shows up in the all_of checks.
    for (kw_mode mode : {KW_MODE_KWEV6, KW_MODE_KWA16V6}) {
        SCOPED_TRACE(mode);
        kw_encoder* raw_encoder = nullptr;
        kw_decoder* raw_decoder = nullptr;
        ASSERT_EQ(kw_encoder_create(mode, &raw_encoder), KW_OK);
        ASSERT_EQ(kw_decoder_create(mode, nullptr, &raw_decoder), KW_OK);
        const Encoder encoder(raw_encoder);
        const Decoder decoder(raw_decoder);
        const std::size_t spf = kw_mode_samples_per_frame(mode);
        const std::size_t bytes = kw_mode_bytes_per_frame(mode);
        const std::vector<int16_t> pcm = test_signal(mode, 1, 3);
        std::vector<uint8_t> frame(bytes, 0xA5);

        EXPECT_EQ(kw_encode(nullptr, pcm.data(), spf, frame.data(), bytes),
                  KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kw_encode(encoder.get(), nullptr, spf, frame.data(), bytes),
                  KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kw_encode(encoder.get(), pcm.data(), spf, nullptr, bytes),
                  KW_ERR_INVALID_ARGUMENT);
        // One sample short on input is a bad argument, while one byte short on the output buffer
        // is KW_ERR_BUFFER_TOO_SMALL.
        EXPECT_EQ(kw_encode(encoder.get(), pcm.data(), spf - 1, frame.data(), bytes),
                  KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kw_encode(encoder.get(), pcm.data(), spf, frame.data(), bytes - 1),
                  KW_ERR_BUFFER_TOO_SMALL);
        EXPECT_TRUE(std::ranges::all_of(frame, [](uint8_t b) { return b == 0xA5; }));

        std::vector<int16_t> out(spf, 77);
        EXPECT_EQ(kw_decode(nullptr, frame.data(), bytes, out.data(), spf),
                  KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kw_decode(decoder.get(), nullptr, bytes, out.data(), spf),
                  KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kw_decode(decoder.get(), frame.data(), bytes, nullptr, spf),
                  KW_ERR_INVALID_ARGUMENT);
        // On decode, an output buffer one sample short is too small rather than a bad argument.
        EXPECT_EQ(kw_decode(decoder.get(), frame.data(), bytes, out.data(), spf - 1),
                  KW_ERR_BUFFER_TOO_SMALL);
        // A frame of a length the mode never sends: cut, joined, or of another mode.
        const std::vector<uint8_t> longer(bytes + 1, 0xA5);
        // For KWEV6 the lengths tried are 2, 14 and 16 against a 15-byte frame. longer holds bytes
        // + 1 bytes, so every length read stays inside it.
        for (const std::size_t odd : {std::size_t{2}, bytes - 1, bytes + 1}) {
            EXPECT_EQ(kw_decode(decoder.get(), longer.data(), odd, out.data(), spf),
                      KW_ERR_FRAME_LENGTH)
                << odd;
        }
        EXPECT_EQ(kw_conceal(nullptr, out.data(), spf), KW_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(kw_conceal(decoder.get(), nullptr, spf), KW_ERR_INVALID_ARGUMENT);
        // Every refused conceal must leave the 77s in place. Only the call with a full-sized
        // buffer returns spf.
        EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 77; }));
        EXPECT_EQ(kw_conceal(decoder.get(), out.data(), spf - 1), KW_ERR_BUFFER_TOO_SMALL);
        EXPECT_TRUE(std::ranges::all_of(out, [](int16_t s) { return s == 77; }));
        EXPECT_EQ(kw_conceal(decoder.get(), out.data(), spf), static_cast<int>(spf));
        // A frame the encoder did not send.
        EXPECT_EQ(kw_decode(decoder.get(), nullptr, 0, out.data(), spf), static_cast<int>(spf));
        // One byte is the KWE silent frame and nothing in the KWA modes.
        const int one_byte = kw_decode(decoder.get(), longer.data(), 1, out.data(), spf);
        // The one-byte frame decodes to a full frame of 320 samples in KWEV6. In KWA16V6 it is an
        // odd length.
        EXPECT_EQ(one_byte, mode == KW_MODE_KWEV6 ? static_cast<int>(spf) : KW_ERR_FRAME_LENGTH);
    }
}

// encode answers how many bytes go out: a full frame, none for silence in the KWA modes, the
// one-byte frame for KWE silence and none for a KWE frame left out.
TEST(FrameCalls, EncodeReturnsTheBytesToSend) {
    struct Case {
        kw_mode mode;
        // Two frames of tone, then three frames of zeros.
        std::vector<int> expected; // per frame: tone, tone, silence, silence, silence
    };
    // A tone frame returns the mode's full frame size. Silence returns 0 in the KWA modes. In KWE,
    // the first silent frame returns the single byte and the silent frames after it return 0.
    for (const Case& c :
         {Case{KW_MODE_KWA16V6, {73, 73, 0, 0, 0}}, Case{KW_MODE_KWA48V6HQ, {256, 256, 0, 0, 0}},
          Case{KW_MODE_KWEV6, {15, 15, 1, 0, 0}}}) {
        SCOPED_TRACE(c.mode);
        kw_encoder* raw = nullptr;
        ASSERT_EQ(kw_encoder_create(c.mode, &raw), KW_OK);
        const Encoder encoder(raw);
        const std::size_t spf = kw_mode_samples_per_frame(c.mode);
        std::vector<int16_t> tone(spf);
        std::vector<int> got;
        for (int f = 0; f < 5; ++f) {
            for (std::size_t n = 0; n < spf; ++n)
                tone[n] = f < 2 ? static_cast<int16_t>(((n * (f + 3)) % 64) * 300 - 9000) : 0;
            std::vector<uint8_t> frame(kw_mode_bytes_per_frame(c.mode));
            got.push_back(kw_encode(encoder.get(), tone.data(), spf, frame.data(), frame.size()));
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(FrameCalls, EncodeDecodeAndConcealAllocateNothing) {
    // The test is skipped when the build has no allocation counter.
    if (!AllocationCounter::available()) GTEST_SKIP() << "no allocation counter in this build";
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        const auto mode = static_cast<kw_mode>(m);
        SCOPED_TRACE(kw_mode_sample_rate(mode));
        const std::vector<int16_t> pcm = test_signal(mode, 1, 5);
        std::vector<uint8_t> frame(kw_mode_bytes_per_frame(mode));
        std::vector<int16_t> out(kw_mode_samples_per_frame(mode));
        kw_encoder* raw_encoder = nullptr;
        kw_decoder* raw_decoder = nullptr;
        ASSERT_EQ(kw_encoder_create(mode, &raw_encoder), KW_OK);
        // Every mode's decoder is built with the same in-memory response, and non-3D modes accept
        // it too. The counter is created after both objects, so it counts only the frame calls in
        // the loop.
        const auto& response = test_response();
        ASSERT_EQ(kw_decoder_create_with_hrir(mode, response.data(), response.size(), &raw_decoder),
                  KW_OK);
        const Encoder encoder(raw_encoder);
        const Decoder decoder(raw_decoder);
        AllocationCounter counter;
        for (int f = 0; f < 4; ++f) {
            const int bytes =
                kw_encode(encoder.get(), pcm.data(), pcm.size(), frame.data(), frame.size());
            // A negative status from encode is clamped to 0. Converted directly to size_t, it
            // would wrap to a huge length.
            kw_decode(decoder.get(), frame.data(), static_cast<std::size_t>(std::max(bytes, 0)),
                      out.data(), out.size());
            kw_conceal(decoder.get(), out.data(), out.size());
        }
        EXPECT_EQ(counter.count(), 0u);
    }
}

} // namespace
} // namespace codec_test

// How a received payload divides into frames: whole frames of the mode's size, the KWE one-byte
// silent frame, nothing for fewer bytes than a frame; bad arguments refused.
TEST(PayloadFrames, WholeFramesAndTheKweSilentFrame) {
    struct Case {
        kw_mode mode;
        size_t bytes;
        size_t frames, frame_bytes;
    };
    // 0 bytes and 14 bytes give no KWEV6 frame, while 1 byte is the one-byte frame. KWAV6 has no
    // one-byte frame. 150 bytes of KWA16V6 hold 2 × 73 with 4 left over, and the remainder gives
    // no third frame. 255 bytes fall short of one 256-byte frame.
    for (const Case c : {Case{KW_MODE_KWEV6, 0, 0, 15}, Case{KW_MODE_KWEV6, 1, 1, 1},
                         Case{KW_MODE_KWEV6, 15, 1, 15}, Case{KW_MODE_KWEV6, 14, 0, 15},
                         Case{KW_MODE_KWAV6, 1, 0, 14}, Case{KW_MODE_KWA16V6, 146, 2, 73},
                         Case{KW_MODE_KWA16V6, 150, 2, 73}, Case{KW_MODE_KWA48V6HQ, 255, 0, 256}}) {
        // Both outputs are seeded with 99 so that a field left unwritten fails the check.
        size_t frames = 99, frame_bytes = 99;
        ASSERT_EQ(kw_payload_frames(c.mode, c.bytes, &frames, &frame_bytes), KW_OK);
        EXPECT_EQ(frames, c.frames) << c.mode << " " << c.bytes;
        EXPECT_EQ(frame_bytes, c.frame_bytes) << c.mode << " " << c.bytes;
    }
    size_t frames = 0, frame_bytes = 0;
    // KW_MODE_COUNT is one past the last mode, so it is unknown.
    EXPECT_EQ(kw_payload_frames(static_cast<kw_mode>(KW_MODE_COUNT), 10, &frames, &frame_bytes),
              KW_ERR_UNKNOWN_MODE);
    EXPECT_EQ(kw_payload_frames(KW_MODE_KWEV6, 10, nullptr, &frame_bytes), KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_payload_frames(KW_MODE_KWEV6, 10, &frames, nullptr), KW_ERR_INVALID_ARGUMENT);
}
