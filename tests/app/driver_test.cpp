// End-to-end tests of the `test` driver: usage text and exit codes, G.711 and KWE runs on
// speech-like input, and the table of bad inputs with their error lines.
#include "driver_fixture.h"

#include <algorithm>
#include <cctype>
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

TEST_F(DriverTest, WrongArgumentCountPrintsUsageOnlyAndExitsWithOne) {
    const std::string usage = expected_usage();
    ASSERT_EQ(usage.substr(usage.find('\n') + 1, 78), std::string(77, ' ') + "\n");
    for (const char* args : {"", "pcmu in.wav", "pcmu in.wav out.wav extra"}) {
        const RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 1) << args;
        EXPECT_EQ(result.output, usage) << args;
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
    ASSERT_EQ(run("kwa48v6hq in.wav hq.wav").exit_code, 0);
    const WavData lower = read_wav(file("lower.wav"));
    EXPECT_EQ(lower.samples, read_wav(file("upper.wav")).samples);
    EXPECT_EQ(lower.rate, 48000u);
    EXPECT_NE(lower.samples, read_wav(file("hq.wav")).samples);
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

constexpr const char* kPlayerTitle = "pjmedia_wav_player_port_create(pool, filein, "
                                     "param.info.frm_ptime, PJMEDIA_FILE_NO_LOOP, 0, &wavin) "
                                     "error: ";
constexpr const char* kWriterTitle = "pjmedia_wav_writer_port_create(pool, fileout, "
                                     "param.info.clock_rate, param.info.channel_cnt, "
                                     "samples_per_frame, 16, 0, 0, &wavout) error: ";
constexpr const char* kOpenTitle = "pjmedia_codec_open(codec, &param) error: ";

// A run that cannot be done: the framework's error line (when a framework call failed), then
// one line in plain words naming the file and the reason.
struct BadInput {
    const char* name;
    std::string args;
    std::string error_line; // empty when the driver refuses before any framework call fails
    std::string plain_line;
};

const std::string kLongName = std::string(4400, 'a') + ".wav";

const BadInput kBadInputs[] = {
    {"unregistered kwev0ll", "kwev0ll in.wav out.wav",
     std::string(kLookupTitle) + "Not found (PJ_ENOTFOUND)\n",
     "Error: kwev0ll is in the usage text, but this build holds no such codec (its beta "
     "versions are not part of it)\n"},
    {"unregistered kwev0cb", "KWEV0CB in.wav out.wav", std::string(kLookupTitle) + "Not found",
     "Error: KWEV0CB is in the usage text, but this build holds no such codec"},
    {"unregistered kwav0cb", "kwav0cb in.wav out.wav", std::string(kLookupTitle) + "Not found",
     "Error: kwav0cb is in the usage text, but this build holds no such codec"},
    {"unknown codec", "kwz in.wav out.wav", std::string(kLookupTitle) + "Not found",
     "Error: no codec is named kwz; the usage text lists the names\n"},
    // The manager would take the empty text as the start of every name and pick pcmu.
    {"empty codec name", "'' in.wav out.wav", "",
     "Error: the codec name is empty; the usage text lists the names\n"},
    {"missing input", "kwa8v6 missing.wav out.wav",
     std::string(kPlayerTitle) + "Not found (PJ_ENOTFOUND)\n",
     "Error: missing.wav: no such file\n"},
    {"input name too long", "kwa8v6 " + kLongName + " out.wav", std::string(kPlayerTitle),
     "Error: " + kLongName + ": file name too long\n"},
    {"input not a WAV file", "kwa8v6 text.wav out.wav", std::string(kPlayerTitle),
     "Error: cannot read text.wav: not a WAV file\n"},
    // An endless device is refused by its first bytes, not copied up to 4 GiB first.
    {"input an endless device", "kwa8v6 /dev/zero out.wav", std::string(kPlayerTitle),
     "Error: cannot read /dev/zero: not a WAV file\n"},
    {"input shorter than one frame", "kwa8v6 short.wav out.wav",
     std::string(kPlayerTitle) + "WAVE file too short",
     "Error: cannot read short.wav: too short (less than one frame of audio)\n"},
    // The player refuses a file of no samples as not valid; the driver says what is wrong.
    {"input without samples", "kwa8v6 empty.wav out.wav", std::string(kPlayerTitle),
     "Error: cannot read empty.wav: too short (less than one frame of audio)\n"},
    {"3D mode without hrir.wav", "kwa48v63d in.wav out.wav", kOpenTitle,
     "Error: hrir.wav: no such file or directory (the 3D modes read it from the current "
     "directory)\n"},
    {"3D mode with a text hrir.wav", "kwa48v6hq3d in.wav out.wav hrir=text", kOpenTitle,
     "Error: cannot read hrir.wav: not a WAV file\n"},
    {"3D mode with a mono hrir.wav", "kwa48v63d in.wav out.wav hrir=mono", kOpenTitle,
     "Error: cannot read hrir.wav: not 16-bit PCM stereo at 48000 Hz\n"},
    {"output in a missing directory", "kwa48v6 in.wav nodir/out.wav", kWriterTitle,
     "Error: nodir/out.wav: cannot write: no such file or directory\n"},
    {"output on a full device", "kwa48v6 in.wav /dev/full",
     "pjmedia_port_put_frame(wavout, &out_frm) error: No space left on device",
     "Error: /dev/full: cannot write: no space left on the device\n"},
    {"output is a directory", "kwa48v6 in.wav subdir", "",
     "Error: subdir: cannot write: is a directory\n"},
    {"empty output name", "kwa48v6 in.wav ''", "", "Error: the output file name is empty\n"},
    {"empty input name", "kwa48v6 '' out.wav", "", "Error: the input file name is empty\n"},
};

class BadInputTest : public DriverTest, public ::testing::WithParamInterface<BadInput> {};

// Every case exits with 2 and prints no success lines; no file is made or removed, and a file
// already at out.wav and the input stay as they were.
TEST_P(BadInputTest, FailsWithItsErrorLinesAndTouchesNoFile) {
    const BadInput& bad = GetParam();
    write_wav(file("in.wav"), 48000, 1, synthetic_speech(48000, 0.5));
    write_wav(file("short.wav"), 8000, 1, std::vector<int16_t>(30, 1000));
    write_bytes(file("text.wav"), std::vector<uint8_t>(100, 'x'));
    write_wav(file("empty.wav"), 8000, 1, {});
    std::filesystem::create_directory(file("subdir"));
    const std::vector<uint8_t> earlier_output(64, 0x5A);
    write_bytes(file("out.wav"), earlier_output);
    std::string args = bad.args;
    if (const auto at = args.find(" hrir="); at != std::string::npos) {
        WavBytes hrir = impulse_hrir(64);
        if (args.substr(at + 6) == "text") {
            write_bytes(file("hrir.wav"), std::vector<uint8_t>(100, 'x'));
        } else {
            hrir.channels = 1;
            write_bytes(file("hrir.wav"), hrir.bytes());
        }
        args.resize(at);
    }
    const std::vector<uint8_t> input = file_bytes(file("in.wav"));
    const std::vector<std::string> names = names_in(file("."));

    const RunResult result = run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_FALSE(has_line_containing(result.output, "Success")) << result.output;
    if (!bad.error_line.empty()) {
        EXPECT_TRUE(has_line_containing(result.output, bad.error_line)) << result.output;
    }
    EXPECT_TRUE(has_line_containing(result.output, bad.plain_line)) << result.output;
    EXPECT_EQ(file_bytes(file("out.wav")), earlier_output);
    EXPECT_EQ(file_bytes(file("in.wav")), input);
    EXPECT_EQ(names_in(file(".")), names) << "no file made or removed";
    EXPECT_FALSE(has_line_containing(result.output, "Note:")) << "nothing to convert";
}

INSTANTIATE_TEST_SUITE_P(Driver, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
