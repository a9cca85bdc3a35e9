// End-to-end tests of the `test` driver: usage text and exit codes, lookup failures, G.711 runs
// on speech-like input, input checks and the clean-up of failed runs.
#include "driver_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// The usage text as it reads; every line but the empty ones and " where:" is padded to 77.
constexpr const char* kUsageText = R"( test

 PURPOSE:
  Encode input WAV with a codec, and decode the result to another WAV


 USAGE:
  test codec input.wav output.wav


 where:
  codec         Set the codec name.
  input.wav     Set the input WAV filename.
  output.wav    Set the output WAV filename.

  codec name = kwev6   for KWE 8 kHz sampling rate
  codec name = kwav6   for KWA 8 kHz sampling rate

  codec name = kwa16v6hq for KWA 16 kHz sampling rate and high quality
  codec name = kwa48v6hq for KWA 48 kHz sampling rate and high quality

  codec name = kwa48v63d   for KWA 48 kHz sampling rate and 3D audio suport
  codec name = kwa48v6hq3d for KWA 48 kHz sampling rate, high quality and 3D

  codec name = kwa8v6  for KWA  8 kHz sampling rate
  codec name = kwa16v6 for KWA 16 kHz sampling rate
  codec name = kwa32v6 for KWA 32 kHz sampling rate
  codec name = kwa48v6 for KWA 48 kHz sampling rate

  codec name = pcma or pcmu for G711

  codec name = kwev0ll for KWE 8 kHz sampling rate and additional lossless
  codec name = kwev0cb for KWE 16 kHz sampling rate with codebook
  codec name = kwav0cb for KWA 16 kHz sampling rate with codebook
               If enabled, lossless version is in beta
               If enabled, codebook version is in beta

 For all codecs, mono inputs are mandatory
)";

std::string expected_usage() {
    std::istringstream lines(kUsageText);
    std::string line;
    std::string text;
    for (int index = 0; std::getline(lines, line); ++index) {
        const bool padded = index == 1 || (!line.empty() && line != " where:");
        if (padded) line.resize(77, ' ');
        text += line + "\n";
    }
    return text + "\n\n";
}

constexpr const char* kLookupTitle = "pjmedia_codec_mgr_find_codecs_by_id(cm, pj_cstr(&tmp, "
                                     "codec_id), &cnt, &pci, NULL) error: ";

bool has_line_containing(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

TEST_F(DriverTest, WrongArgumentCountPrintsUsageOnlyAndExitsWithOne) {
    const std::string usage = expected_usage();
    ASSERT_EQ(usage.substr(usage.find('\n') + 1, 78), std::string(77, ' ') + "\n");
    for (const char* args : {"", "pcmu in.wav", "pcmu in.wav out.wav extra"}) {
        const RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 1) << args;
        EXPECT_EQ(result.output, usage) << args;
    }
}

TEST_F(DriverTest, UnregisteredIdentifiersFailLookupWithoutTouchingFiles) {
    write_wav(file("in.wav"), 8000, 1, synthetic_speech(8000, 0.5));
    for (const char* codec : {"kwev0ll", "kwev0cb", "kwav0cb"}) {
        const RunResult result = run(std::string(codec) + " in.wav out.wav");
        EXPECT_EQ(result.exit_code, 2) << codec;
        EXPECT_TRUE(has_line_containing(result.output,
                                        std::string(kLookupTitle) + "Not found (PJ_ENOTFOUND)\n"))
            << result.output;
        EXPECT_FALSE(has_line_containing(result.output, "Success"));
        EXPECT_FALSE(std::filesystem::exists(file("out.wav"))) << codec;
    }
}

// G.711 through pjmedia's own codec: one output frame per input frame, the round trip within
// the companding error (the PLC hands the signal back 5 ms = 40 samples late), and frames the
// silence detector suppressed written as zeros.
TEST_F(DriverTest, G711RunsCodeSpeechFrameForFrame) {
    const std::vector<int16_t> input = synthetic_speech(8000, 3.3);
    write_wav(file("in.wav"), 8000, 1, input);
    for (const char* codec : {"pcmu", "PCMA"}) {
        SCOPED_TRACE(codec);
        const RunResult result = run(std::string(codec) + " in.wav out.wav");
        ASSERT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(has_line_containing(result.output, "\nSuccess\nDuration: 3s.300\nTime: "));

        const WavData output = read_wav(file("out.wav"));
        EXPECT_EQ(output.rate, 8000u);
        EXPECT_EQ(output.channels, 1u);
        constexpr std::size_t kFrame = 80;
        const std::size_t frames = (input.size() + kFrame - 1) / kFrame;
        ASSERT_EQ(output.samples.size(), frames * kFrame);

        auto frame_is_zero = [&](std::size_t f) {
            return std::all_of(output.samples.begin() + f * kFrame,
                               output.samples.begin() + (f + 1) * kFrame,
                               [](int16_t s) { return s == 0; });
        };
        // The quiet lead-in is suppressed from the first frame on although it is not zero.
        for (std::size_t f = 0; f < 20; ++f)
            EXPECT_TRUE(frame_is_zero(f)) << "frame " << f;
        std::size_t suppressed = 0;
        std::size_t compared = 0;
        for (std::size_t f = 1; f < input.size() / kFrame; ++f) {
            if (frame_is_zero(f)) {
                ++suppressed;
                continue;
            }
            if (frame_is_zero(f - 1)) continue; // the PLC's look-ahead still holds older signal
            for (std::size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
                const int x = input[i - 40];
                const int error = std::abs(output.samples[i] - x);
                ASSERT_LE(error, std::abs(x) / 32 + 24) << "sample " << i;
            }
            ++compared;
        }
        EXPECT_GT(suppressed, 40u); // lead-in and the later parts of the pauses
        EXPECT_GT(compared, 100u);
    }
}

TEST_F(DriverTest, CodecNameIsMatchedWithoutCaseAndNeverPicksTheHighQualityVariant) {
    write_wav(file("in.wav"), 48000, 1, synthetic_speech(48000, 0.5));
    ASSERT_EQ(run("kwa48v6 in.wav lower.wav").exit_code, 0);
    ASSERT_EQ(run("KWA48V6 in.wav upper.wav").exit_code, 0);
    const RunResult hq = run("kwa48v6hq in.wav hq.wav");
    const WavData lower = read_wav(file("lower.wav"));
    EXPECT_EQ(lower.samples, read_wav(file("upper.wav")).samples);
    EXPECT_EQ(lower.rate, 48000u);
    if (hq.exit_code == 0) {
        EXPECT_NE(lower.samples, read_wav(file("hq.wav")).samples);
    }
}

// Frames the KWE encoder leaves out are concealed by the codec, so the output still has one
// frame per input frame.
TEST_F(DriverTest, KweRunWritesOneFramePerInputFrame) {
    const std::vector<int16_t> input = synthetic_speech(8000, 3.0);
    write_wav(file("in.wav"), 8000, 1, input);
    const RunResult result = run("kwev6 in.wav out.wav");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(has_line_containing(result.output, "\nSuccess\nDuration: 3s.000\n"));
    const std::size_t frames = (input.size() + 319) / 320;
    EXPECT_EQ(read_wav(file("out.wav")).samples.size(), frames * 320);
}

TEST_F(DriverTest, NonMonoInputIsRefusedBeforeTheOutputExists) {
    write_wav(file("stereo.wav"), 8000, 2, synthetic_speech(8000, 1.0));
    const RunResult result = run("pcmu stereo.wav out.wav");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(has_line_containing(result.output, "Error: invalid number of channels!\n"));
    EXPECT_FALSE(has_line_containing(result.output, "Success"));
    EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
}

TEST_F(DriverTest, InputShorterThanOneFrameIsRefusedByThePlayer) {
    write_wav(file("short.wav"), 8000, 1, std::vector<int16_t>(30, 1000));
    const RunResult result = run("pcmu short.wav out.wav");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(has_line_containing(result.output, "pjmedia_wav_player_port_create(pool, filein, "
                                                   "param.info.frm_ptime, PJMEDIA_FILE_NO_LOOP, "
                                                   "0, &wavin) error: "));
    EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
}

// A 3D mode without hrir.wav cannot configure its engine: open reports why, and the output
// file that the run had already created is removed.
TEST_F(DriverTest, FailureAfterTheWriterOpenedRemovesTheOutputFile) {
    write_wav(file("in.wav"), 48000, 1, synthetic_speech(48000, 0.5));
    std::filesystem::remove(file("hrir.wav"));
    const RunResult result = run("kwa48v63d in.wav out.wav");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(has_line_containing(result.output, "pjmedia_codec_open(codec, &param) error: "))
        << result.output;
    EXPECT_FALSE(has_line_containing(result.output, "Success"));
    EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
}

} // namespace
