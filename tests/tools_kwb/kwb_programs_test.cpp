// End-to-end tests of kwenc and kwdec: the two halves give exactly what `test` gives, the
// simulated channel loses the same frames on every run and counts what it concealed, and a
// damaged .kwb file is refused with no output left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "app/kwb_format.h"
#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/wav_bytes.h"

namespace {

// Tone bursts with a vibrato, separated by digital silence, so that the streams hold frames the
// encoder leaves out (KWE) or sends nothing for (silent KWA frames) as well as full ones.
std::vector<int16_t> bursts(unsigned rate, double seconds) {
    // The sample count is rate times seconds, truncated: 8000 Hz for 0.5 s gives 4000 samples,
    // which the refusal test later checks in.wav still holds.
    std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // Each 0.6 s period plays 0.35 s of tone and then leaves 0.25 s at the vector's zero. For
        // example, t = 0.4 gives fmod 0.4, which is at least 0.35, so that sample stays zero.
        if (std::fmod(t, 0.6) >= 0.35) continue; // silence
        // The pitch swings between 150 and 210 Hz three times a second, so no two frames of a
        // burst are alike.
        const double pitch = 180.0 + 30.0 * std::sin(2 * std::numbers::pi * 3.0 * t);
        double value = 0;
        // The six harmonics have amplitudes 1/h, which sum to at most about 2.45. Scaled by 6000
        // that is about 14700, which fits in int16.
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
            value += std::sin(2 * std::numbers::pi * pitch * harmonic * t) / harmonic;
        samples[i] = static_cast<int16_t>(6000.0 * value);
    }
    return samples;
}

class KwbProgramsTest : public ::testing::Test {
  protected:
    // Each run happens in the test's scratch directory, so the bare file names in args resolve
    // there.
    RunResult kwenc(const std::string& args) const {
        return run_built_program(dir_.path(), KW_KWENC_BINARY, args);
    }
    RunResult kwdec(const std::string& args) const {
        return run_built_program(dir_.path(), KW_KWDEC_BINARY, args);
    }
    // The `test` program does the encode and decode in one run; its output is the reference both
    // halves must match.
    RunResult test(const std::string& args) const { return run_test_program(dir_.path(), args); }
    // file("") yields the scratch directory itself, which the damaged-file test lists.
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

    // The input is always in.wav, mono, at the given rate.
    void write_input(unsigned rate, double seconds = 2.0) const {
        write_wav(file("in.wav"), rate, 1, bursts(rate, seconds));
    }
    // kwenc's stream of the input for codec, read back.
    KwbStream encode(const std::string& codec) const {
        // EXPECT is used here rather than ASSERT because the helper returns a value. On a failed
        // run or parse it returns an empty KwbStream, so the caller's own checks fail instead of
        // the test crashing.
        const RunResult encoded = kwenc(codec + " in.wav in.kwb");
        EXPECT_EQ(encoded.exit_code, 0) << encoded.output;
        std::string error;
        const auto stream = read_kwb(file_bytes(file("in.kwb")), error);
        EXPECT_TRUE(stream) << error;
        return stream.value_or(KwbStream{});
    }

  private:
    // There is one scratch directory per test object, and every file the test names lives in it.
    ScratchDir dir_{"kw-kwb-", false};
};

struct RoundTripCase {
    const char* codec;
    unsigned rate;
    bool left_out_frames; // the stream holds frames of length 0
};

// Each RoundTripCase runs the whole round trip with its own codec and input rate.
class KwbRoundTrip : public KwbProgramsTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(KwbRoundTrip, KwdecOfKwencIsWhatTestWrites) {
    const RoundTripCase& param = GetParam();
    write_input(param.rate);
    write_impulse_hrir(file("hrir.wav"), 64);

    // The reference comes first, from the same in.wav, so both paths code identical samples.
    const RunResult direct = test(std::string(param.codec) + " in.wav direct.wav");
    ASSERT_EQ(direct.exit_code, 0) << direct.output;
    const KwbStream stream = encode(param.codec);
    const RunResult decoded = kwdec("in.kwb out.wav");
    ASSERT_EQ(decoded.exit_code, 0) << decoded.output;

    // Whole files are compared byte for byte, WAV header included.
    EXPECT_EQ(file_bytes(file("out.wav")), file_bytes(file("direct.wav")));
    // Without a loss option nothing may be concealed. The total in the message counts every frame
    // in the stream, including those of length 0.
    EXPECT_NE(
        decoded.output.find("Concealed: 0 of " + std::to_string(stream.frames.size()) + " frames"),
        std::string::npos)
        << decoded.output;
    // Whether a stream holds frames of length 0 must match the case: the three KW modes produce
    // them on the silences, PCMU never does.
    const bool has_empty = std::ranges::any_of(
        stream.frames, [](const KwbFrameRef& frame) { return frame.size == 0; });
    EXPECT_EQ(has_empty, param.left_out_frames);
}

// The codec string becomes the test name's suffix, for example Codecs/KwbRoundTrip.kwev6.
INSTANTIATE_TEST_SUITE_P(Codecs, KwbRoundTrip,
                         ::testing::Values(RoundTripCase{"kwa16v6", 16000, true},
                                           RoundTripCase{"kwev6", 8000, true},
                                           RoundTripCase{"kwa48v6hq3d", 48000, true},
                                           RoundTripCase{"pcmu", 8000, false}),
                         [](const auto& info) { return std::string(info.param.codec); });

// The frames a pattern loses that carried bytes: only those are concealed.
std::size_t sent_frames_marked(const KwbStream& stream, const std::vector<bool>& lost) {
    // The loop stops at the shorter of the stream and the pattern, so frames past the pattern
    // count as not lost.
    std::size_t count = 0;
    for (std::size_t i = 0; i < stream.frames.size() && i < lost.size(); ++i)
        count += lost[i] && stream.frames[i].size != 0;
    return count;
}

TEST_F(KwbProgramsTest, SeededLossIsRepeatableAndConceals) {
    // Each codec overwrites in.wav, in.kwb and the decoded files of the previous one.
    for (const char* codec : {"kwa8v6", "kwev6", "pcma"}) {
        SCOPED_TRACE(codec);
        write_input(8000);
        encode(codec);
        ASSERT_EQ(kwdec("in.kwb clean.wav").exit_code, 0);
        // The two runs give the same options in a different order, so the result must not depend
        // on that order.
        const RunResult first = kwdec("in.kwb lossy1.wav --loss 15 --seed 42");
        const RunResult second = kwdec("--seed 42 --loss 15 in.kwb lossy2.wav");
        ASSERT_EQ(first.exit_code, 0) << first.output;
        ASSERT_EQ(second.exit_code, 0) << second.output;

        EXPECT_EQ(file_bytes(file("lossy1.wav")), file_bytes(file("lossy2.wav")));
        // Losses must change the audio but not its length, because concealment fills each lost
        // frame with a full frame of samples.
        EXPECT_NE(file_bytes(file("lossy1.wav")), file_bytes(file("clean.wav")));
        EXPECT_EQ(file_bytes(file("lossy1.wav")).size(), file_bytes(file("clean.wav")).size());
        const auto line = first.output.find("Concealed: ");
        ASSERT_NE(line, std::string::npos) << first.output;
        // Everything from the "Concealed: " line to the end of the output must match between the
        // two runs.
        EXPECT_EQ(first.output.substr(line),
                  second.output.substr(second.output.find("Concealed: ")));
        // If nothing had been concealed, "Concealed: 0 of" would be found exactly at line. A
        // different position proves that some frame was lost.
        EXPECT_NE(first.output.find("Concealed: 0 of"), line) << first.output;
    }
}

TEST_F(KwbProgramsTest, LossPatternConcealsTheSentFramesItMarks) {
    write_input(8000);
    const KwbStream stream = encode("kwa8v6");
    // Every third frame lost over the first half of the stream; the rest is not in the file.
    std::vector<bool> lost(stream.frames.size() / 2);
    std::string pattern;
    for (std::size_t i = 0; i < lost.size(); ++i) {
        lost[i] = i % 3 == 0;
        // CRLF endings are written on purpose, since the pattern reader must accept them.
        pattern += lost[i] ? "1\r\n" : "0\r\n";
    }
    // Binary mode keeps the \r\n exactly as written, on every platform.
    std::ofstream(file("pattern.txt"), std::ios::binary) << pattern;
    const std::size_t expected = sent_frames_marked(stream, lost);
    ASSERT_GT(expected, 0u);
    // If the stream has 63 frames, lost has 31 entries and marks frames 0, 3, …, 30: 11 in all.
    // The bound 31 / 3 + 1 = 11 then needs at least one of them to be a frame of length 0.
    ASSERT_LT(expected, lost.size() / 3 + 1); // some marked frames were silent and not sent

    const RunResult result = kwdec("in.kwb out.wav --loss-pattern pattern.txt");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Concealed: " + std::to_string(expected) + " of " +
                                 std::to_string(stream.frames.size()) + " frames"),
              std::string::npos)
        << result.output;
    // The pattern covers only half the stream, so kwdec must say the frames past its end were not
    // lost.
    EXPECT_NE(result.output.find("the frames after it were not lost"), std::string::npos);
}

TEST_F(KwbProgramsTest, BadOptionsAndPatternsAreRefused) {
    // A 0.5 s input at 8000 Hz gives 4000 samples, which is checked at the end.
    write_input(8000, 0.5);
    encode("kwa8v6");
    // The third line, "2", is the one the error names.
    std::ofstream(file("bad-pattern.txt")) << "0\n1\n2\n";
    // This file must still hold exactly these bytes after the case that tries to write over it.
    std::ofstream(file("pattern.txt")) << "0\n1\n";
    std::filesystem::create_directory(file("folder"));
    struct Case {
        const char* args;
        int exit_code;
        const char* error;
    };
    // In this table, mistakes in options or arguments expect exit code 1 and problems with files
    // expect exit code 2.
    for (const Case& bad : {
             Case{"in.kwb out.wav --loss 101", 1, "--loss takes a percentage"},
             Case{"in.kwb out.wav --loss", 1, "--loss needs a value"},
             Case{"in.kwb out.wav --seed 3", 1, "--seed goes with --loss"},
             Case{"in.kwb out.wav --loss 5 --loss-pattern bad-pattern.txt", 1, "exclude"},
             Case{"in.kwb out.wav --loss-pattern bad-pattern.txt", 2, "line 3 is not 0 or 1"},
             Case{"in.kwb out.wav --loss-pattern missing.txt", 2, "missing.txt"},
             Case{"in.kwb in.kwb", 2, "would overwrite the input file"},
             Case{"folder out.wav", 2, "folder: is a directory"},
             Case{"'' out.wav", 2, "Error: the input file name is empty"},
             Case{"in.kwb ''", 2, "Error: the output file name is empty"},
             Case{"in.kwb out.wav --loss-pattern folder", 2, "folder: is a directory"},
             Case{"in.kwb -loss 5 out.wav", 1, "Error: unknown option -loss"},
             Case{"in.kwb out.wav extra.wav", 1, "takes an input and an output file; 3 were"},
             // The pattern is read by the run like its input, and kept like it.
             Case{"in.kwb pattern.txt --loss-pattern pattern.txt", 2,
                  "Error: pattern.txt would overwrite the loss pattern file pattern.txt"},
             // Endless inputs are refused from their first bytes, in bounded memory.
             Case{"/dev/zero out.wav", 2, "Error: cannot read /dev/zero: not a .kwb file"},
             Case{"in.kwb out.wav --loss-pattern /dev/zero", 2,
                  "Error: cannot read /dev/zero: not a loss pattern: larger than 64 MiB"},
         }) {
        SCOPED_TRACE(bad.args);
        const RunResult result = kwdec(bad.args);
        EXPECT_EQ(result.exit_code, bad.exit_code) << result.output;
        EXPECT_NE(result.output.find(bad.error), std::string::npos) << result.output;
        // No case may leave an out.wav, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
    }
    // The case that names pattern.txt as its output must not have touched it.
    EXPECT_EQ(file_bytes(file("pattern.txt")), (std::vector<uint8_t>{'0', '\n', '1', '\n'}));
    // kwenc also refuses to write over its own input. The next line proves in.wav still holds its
    // 4000 samples.
    EXPECT_EQ(kwenc("kwa8v6 in.wav in.wav").exit_code, 2);
    EXPECT_EQ(read_wav(file("in.wav")).samples.size(), 4000u);
}

// A .kwb file of the given header and frames, with an end record that counts them.
std::vector<uint8_t> kwb_file(const KwbHeader& header,
                              const std::vector<std::vector<uint8_t>>& frames) {
    // The file is assembled from the format's own writers, so each damaged variant differs from a
    // valid file only where the test changes it.
    std::vector<uint8_t> bytes = kwb_header_bytes(header);
    for (const auto& frame : frames)
        append_kwb_frame(bytes, frame);
    // The end record counts every frame given, including those of length 0.
    const auto end = kwb_end_bytes(static_cast<uint32_t>(frames.size()));
    bytes.insert(bytes.end(), end.begin(), end.end());
    return bytes;
}

// The bytes are taken by value, so cutting leaves the caller's vector whole.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST_F(KwbProgramsTest, DamagedFilesAreRefusedWithNoOutput) {
    // The fields are the codec name, the sample rate and the frame length in ms; the "0 ms" case
    // below uses the last one.
    const KwbHeader kwa8{"KWA8V6", 8000, 32};
    const std::vector<std::vector<uint8_t>> frames = {
        std::vector<uint8_t>(24, 0x5A), {}, std::vector<uint8_t>(24, 0xA5)};
    const std::vector<uint8_t> good = kwb_file(kwa8, frames);
    const std::size_t header_size = kwb_header_bytes(kwa8).size();
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] = 'X';
    std::vector<uint8_t> bad_version = good;
    // Byte 4 holds the format version, which is 1 in a valid file.
    bad_version[4] = 2;
    std::vector<uint8_t> miscounted = good;
    // The end record ends in a 4-byte little-endian frame count, so size - 4 is its low byte; this
    // changes the count from 3 to 2.
    miscounted[miscounted.size() - 4] = 2;
    std::vector<uint8_t> trailing = good;
    // A single byte after the end record is enough to make the file invalid.
    trailing.push_back(0);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "truncated inside the header"},
        {"cut in header", cut(good, header_size - 3), "truncated inside the header"},
        {"cut in frame", cut(good, header_size + 2 + 10), "truncated inside frame 1"},
        {"cut at a frame boundary", cut(good, header_size + 26), "truncated before its end record"},
        {"cut in end record", cut(good, good.size() - 2), "truncated inside the end record"},
        {"magic", bad_magic, "unknown magic"},
        {"version", bad_version, "unsupported .kwb version 2"},
        {"codec", kwb_file({"KWZ9", 8000, 32}, frames), "unknown codec KWZ9"},
        {"codec rate", kwb_file({"KWA8V6", 16000, 32}, frames), "does not run at 16000 Hz"},
        {"frame duration", kwb_file({"PCMU", 8000, 0}, {}), "does not run at 8000 Hz in 0 ms"},
        {"long KWA frame", kwb_file(kwa8, {std::vector<uint8_t>(25)}), "frame 1 has 25 bytes"},
        {"long G.711 frame",
         kwb_file({"PCMU", 8000, 10}, {std::vector<uint8_t>(80), std::vector<uint8_t>(81)}),
         "frame 2 has 81 bytes, PCMU sends at most 80"},
        {"count", miscounted, "counts 2 frames, the file holds 3"},
        // Within the size limit but not a frame the codec's parser takes as one.
        {"short KWA frame", kwb_file(kwa8, {std::vector<uint8_t>(10, 0x5A)}),
         "frame 1 (10 bytes) is not one KWA8V6 frame"},
        {"trailing bytes", trailing, "1 bytes after the end record"},
    };
    // out.wav already exists with known bytes, so a failed run must leave it exactly as it was.
    write_bytes(file("out.wav"), std::vector<uint8_t>{'o', 'l', 'd'});
    write_bytes(file("good.kwb"), good);
    // The undamaged file decodes, so each refusal below comes from its damage alone.
    ASSERT_EQ(kwdec("good.kwb good.wav").exit_code, 0);
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        write_bytes(file("bad.kwb"), bad.bytes);
        const RunResult result = kwdec("bad.kwb out.wav");
        EXPECT_EQ(result.exit_code, 2) << result.output;
        EXPECT_NE(result.output.find("Error: cannot read bad.kwb: "), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find(bad.error), std::string::npos) << result.output;
        EXPECT_EQ(file_bytes(file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // file("") names the scratch directory, and any staged or partial output would raise the
        // entry count above 4.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file("")),
                                std::filesystem::directory_iterator()),
                  4); // out.wav, good.kwb, good.wav, bad.kwb: nothing staged is left
    }
}

} // namespace
