// Details of kwenc and kwdec that a change to one line could break without any other test
// noticing: the .kwb bytes as documented, the "not sent" count, a failed final write, the edges
// of --loss and of the loss pattern's length, and the frame size the encoder takes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "app/kwb_format.h"
#include "kwcodec/kwcodec.hpp"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/wav_bytes.h"

namespace {

// A tone with gaps of digital silence, so that KWE sends silent frames (1 byte) and holds some
// back (0 bytes).
std::vector<int16_t> tone_with_gaps(unsigned rate, double seconds) {
    std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        if (std::fmod(t, 0.8) < 0.4)
            samples[i] = static_cast<int16_t>(7000 * std::sin(2 * std::numbers::pi * 300 * t));
    }
    return samples;
}

class ProgramDetailsTest : public ::testing::Test {
  protected:
    RunResult kwenc(const std::string& args) const {
        return run_built_program(dir_.path(), KW_KWENC_BINARY, args);
    }
    RunResult kwdec(const std::string& args) const {
        return run_built_program(dir_.path(), KW_KWDEC_BINARY, args);
    }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    KwbStream encode(const std::string& codec, double seconds = 2.0) const {
        write_wav(file("in.wav"), 8000, 1, tone_with_gaps(8000, seconds));
        const RunResult encoded = kwenc(codec + " in.wav in.kwb");
        EXPECT_EQ(encoded.exit_code, 0) << encoded.output;
        std::string error;
        auto stream = read_kwb(file_bytes(file("in.kwb")), error);
        EXPECT_TRUE(stream) << error;
        return stream ? *stream : KwbStream{};
    }

  private:
    ScratchDir dir_{"kw-details-", false};
};

uint32_t le(const std::vector<uint8_t>& bytes, std::size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
    return value;
}

// The file read against the documented layout byte by byte, not through the program's reader.
TEST_F(ProgramDetailsTest, KwbFileHasTheDocumentedBytes) {
    write_wav(file("in.wav"), 8000, 1, tone_with_gaps(8000, 0.5));
    ASSERT_EQ(kwenc("kwa8v6 in.wav out.kwb").exit_code, 0);
    const std::vector<uint8_t> bytes = file_bytes(file("out.kwb"));
    const std::vector<uint8_t> header = {'K', 'W', 'B', 'F',  1,    0,    6,    'K', 'W', 'A',
                                         '8', 'V', '6', 0x40, 0x1F, 0x00, 0x00, 32,  0};
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + header.size()), header);
    std::size_t at = header.size();
    uint32_t frames = 0;
    while (le(bytes, at, 2) != 0xFFFF) {
        const uint32_t length = le(bytes, at, 2);
        EXPECT_TRUE(length == 0 || length == 24) << "frame " << frames;
        at += 2 + length;
        ++frames;
    }
    EXPECT_EQ(frames, 16u); // 0.5 s in 32 ms frames, the last one padded
    EXPECT_EQ(le(bytes, at + 2, 4), frames);
    EXPECT_EQ(at + 6, bytes.size());
}

// "not sent" counts the frames of length 0 only; KWE's one-byte silent frames are sent.
TEST_F(ProgramDetailsTest, NotSentCountsEmptyFramesOnly) {
    const KwbStream stream = encode("kwev6");
    std::size_t empty = 0;
    std::size_t one_byte = 0;
    for (const KwbFrameRef& frame : stream.frames) {
        empty += frame.size == 0;
        one_byte += frame.size == 1;
    }
    ASSERT_GT(one_byte, 0u) << "the input should make silent frames";
    const RunResult again = kwenc("kwev6 in.wav again.kwb");
    EXPECT_NE(again.output.find("Frames: " + std::to_string(stream.frames.size()) + ", of which " +
                                std::to_string(empty) + " not sent"),
              std::string::npos)
        << again.output;
}

// A write that fails only when the file is closed (a full device takes the buffered bytes
// first) fails the run.
TEST_F(ProgramDetailsTest, FailedFinalWriteFailsTheRun) {
    write_wav(file("in.wav"), 8000, 1, tone_with_gaps(8000, 0.5));
    const RunResult result = kwenc("kwa8v6 in.wav /dev/full");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.output.find("Error: /dev/full: cannot write: no space left on the device"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Success"), std::string::npos);
}

// --loss 100 is allowed and loses every frame that was sent.
TEST_F(ProgramDetailsTest, LossOfAHundredPercentLosesEverySentFrame) {
    const KwbStream stream = encode("kwa8v6");
    std::size_t sent = 0;
    for (const KwbFrameRef& frame : stream.frames)
        sent += frame.size != 0;
    const RunResult result = kwdec("in.kwb out.wav --loss 100");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Concealed: " + std::to_string(sent) + " of " +
                                 std::to_string(stream.frames.size()) + " frames"),
              std::string::npos)
        << result.output;
}

// The note about frames past the pattern comes for a pattern shorter than the stream only.
TEST_F(ProgramDetailsTest, PatternNoteOnlyWhenThePatternIsShorter) {
    const KwbStream stream = encode("kwa8v6");
    for (const std::size_t lines : {stream.frames.size(), stream.frames.size() - 1}) {
        std::ofstream pattern(file("pattern.txt"), std::ios::trunc);
        for (std::size_t i = 0; i < lines; ++i)
            pattern << "0\n";
        pattern.close();
        const RunResult result = kwdec("in.kwb out.wav --loss-pattern pattern.txt");
        ASSERT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output.find("the frames after it were not lost") != std::string::npos,
                  lines < stream.frames.size())
            << lines << " lines:\n"
            << result.output;
    }
}

// The encoder takes exactly one frame of samples: more (or fewer) is refused, not cut.
TEST(KwEncode, TakesExactlyOneFrameOfSamples) {
    kw_mode mode;
    ASSERT_EQ(kw_mode_from_name("KWA8V6", &mode), KW_OK);
    kw::EncoderPtr encoder;
    ASSERT_EQ(kw::make_encoder(mode, encoder), KW_OK);
    const unsigned frame = kw_mode_samples_per_frame(mode);
    const std::vector<int16_t> pcm(frame + 1, 100);
    std::vector<uint8_t> out(4096);
    EXPECT_GE(kw_encode(encoder.get(), pcm.data(), frame, out.data(), out.size()), 0);
    EXPECT_EQ(kw_encode(encoder.get(), pcm.data(), frame + 1, out.data(), out.size()),
              KW_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(kw_encode(encoder.get(), pcm.data(), frame - 1, out.data(), out.size()),
              KW_ERR_INVALID_ARGUMENT);
}

} // namespace
