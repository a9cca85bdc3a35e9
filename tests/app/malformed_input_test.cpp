// Inputs whose header is malformed are refused with what is wrong with it, and inputs (or an
// hrir.wav) that end before the audio their header promises are used as far as they go with a
// note, as sox warns of a premature end.
#include "driver_fixture.h"

#include <cstdlib>
#include <unistd.h>

namespace {

WavBytes speech_wav(unsigned rate, double seconds) {
    WavBytes wav;
    wav.sample_rate = rate;
    wav.samples = synthetic_speech(rate, seconds);
    return wav;
}

// The bytes of wav with its format chunk's length field (at byte 16) replaced.
std::vector<uint8_t> with_format_length(const WavBytes& wav, uint32_t length) {
    std::vector<uint8_t> bytes = wav.bytes();
    for (int i = 0; i < 4; ++i)
        bytes[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    return bytes;
}

// The data chunk moved before the format chunk.
std::vector<uint8_t> with_data_first(const WavBytes& wav) {
    const std::vector<uint8_t> bytes = wav.bytes();
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 12);
    out.insert(out.end(), bytes.begin() + 36, bytes.end());
    out.insert(out.end(), bytes.begin() + 12, bytes.begin() + 36);
    return out;
}

struct MalformedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
};

std::vector<MalformedCase> malformed_cases() {
    WavBytes fast = speech_wav(8000, 0.5);
    fast.sample_rate = 4000000000u;
    WavBytes still = speech_wav(8000, 0.5);
    still.sample_rate = 0;
    // After an odd-sized chunk and its pad byte, the walk over the chunks still finds the data
    // chunk before the format chunk.
    WavBytes padded = speech_wav(8000, 0.5);
    padded.chunks_before_data = {{"junk", {1, 2, 3}}};
    std::vector<uint8_t> padded_bytes = padded.bytes();
    const std::vector<uint8_t> format(padded_bytes.begin() + 12, padded_bytes.begin() + 36);
    padded_bytes.erase(padded_bytes.begin() + 12, padded_bytes.begin() + 36);
    padded_bytes.insert(padded_bytes.end(), format.begin(), format.end());
    return {
        {"rate", fast.bytes(), "a sample rate of 4000000000 Hz"},
        {"zero_rate", still.bytes(), "a sample rate of 0 Hz"},
        {"data_first_after_padded_chunk", padded_bytes,
         "the data chunk comes before the format chunk"},
        {"format_length", with_format_length(speech_wav(8000, 0.5), 0xFFFFFFFFu),
         "a format chunk of 4294967295 bytes, past the end of the file"},
        {"data_first", with_data_first(speech_wav(8000, 0.5)),
         "the data chunk comes before the format chunk"},
    };
}

TEST_F(DriverTest, MalformedHeadersAreNamed) {
    for (const MalformedCase& bad : malformed_cases()) {
        SCOPED_TRACE(bad.name);
        write_bytes(file("in.wav"), bad.bytes);
        const RunResult result = run("kwa8v6 in.wav out.wav");
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(has_line_containing(result.output, "Error: cannot read in.wav: malformed WAV "
                                                       "header: " +
                                                           std::string(bad.reason) + "\n"))
            << result.output;
        EXPECT_EQ(names_in(file(".")), std::vector<std::string>{"in.wav"});
    }
}

// Cut in the middle of its data, or with a header that claims more than the file holds: the
// audio there is coded, and a note says the file ended early.
TEST_F(DriverTest, InputThatEndsEarlyIsUsedWithANote) {
    std::vector<uint8_t> cut = speech_wav(8000, 1.0).bytes();
    cut.resize(44 + 8000);
    WavBytes claims = speech_wav(8000, 1.0);
    claims.declared_data_size = 64000;
    for (const auto& [bytes, line] :
         {std::pair{cut, "Note: in.wav ends early: its header promises 16000 bytes of audio, the "
                         "file holds 8000\n"},
          std::pair{claims.bytes(), "Note: in.wav ends early: its header promises 64000 bytes "
                                    "of audio, the file holds 16000\n"}}) {
        write_bytes(file("in.wav"), bytes);
        const RunResult result = run("kwa8v6 in.wav out.wav");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(has_line_containing(result.output, line)) << result.output;
    }
}

TEST_F(DriverTest, HrirThatEndsEarlyIsUsedWithANote) {
    write_wav(file("in.wav"), 48000, 1, synthetic_speech(48000, 0.5));
    std::vector<uint8_t> hrir = impulse_hrir(64).bytes();
    hrir.resize(hrir.size() - 100);
    write_bytes(file("hrir.wav"), hrir);
    const RunResult result = run("kwa48v63d in.wav out.wav");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(has_line_containing(result.output, "Note: hrir.wav ends early: its header "
                                                   "promises 256 bytes of audio, the file holds "
                                                   "156\n"))
        << result.output;
}

// An hrir.wav that cannot be opened at all says why, rather than "not a WAV file".
TEST_F(DriverTest, HrirThatIsADirectoryIsNamedSo) {
    write_wav(file("in.wav"), 48000, 1, synthetic_speech(48000, 0.5));
    std::filesystem::create_directory(file("hrir.wav"));
    const RunResult result = run("kwa48v63d in.wav out.wav");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(has_line_containing(result.output, "Error: hrir.wav: is a directory (the 3D "
                                                   "modes read it from the current directory)\n"))
        << result.output;
}

// A temporary directory that takes no file is named as the cause, not the input.
TEST_F(DriverTest, UnwritableTemporaryDirectoryIsNamed) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any directory";
    WavBytes stereo = speech_wav(8000, 0.5);
    stereo.channels = 2;
    stereo.samples.insert(stereo.samples.end(), stereo.samples.begin(), stereo.samples.end());
    write_bytes(file("in.wav"), stereo.bytes());
    std::filesystem::create_directory(file("tmp"));
    std::filesystem::permissions(file("tmp"), std::filesystem::perms(0555));
    setenv("TMPDIR", file("tmp").c_str(), 1);
    const RunResult result = run("kwa8v6 in.wav out.wav");
    unsetenv("TMPDIR");
    std::filesystem::permissions(file("tmp"), std::filesystem::perms(0755));
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(has_line_containing(result.output, "Error: cannot make a temporary file in " +
                                                       file("tmp").string() +
                                                       ": permission denied (set TMPDIR"))
        << result.output;
}

} // namespace
