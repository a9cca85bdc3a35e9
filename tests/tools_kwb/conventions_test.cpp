// kwenc, kwdec and `test` as command-line tools: --help and --version, results on standard
// output and messages on standard error, "-" for standard input and output, pipes and FIFOs as
// inputs, and the note naming a codec chosen by the start of its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/shell_run.h"
#include "support/wav_bytes.h"

namespace {

class ConventionsTest : public ::testing::Test {
  protected:
    void SetUp() override { write_wav(file("in.wav"), 16000, 1, sine_440(16000, 1.0)); }
    ShellResult sh(const std::string& command) const { return run_shell(dir_.path(), command); }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  private:
    ScratchDir dir_{"kw-conventions-", false};
};

TEST_F(ConventionsTest, HelpAndVersionAnswerOnStandardOutput) {
    struct Case {
        const char* command;
        const char* starts;
    };
    for (const Case& c :
         {Case{"$KWENC --help", " kwenc\n"}, Case{"$KWDEC --help", " kwdec\n"},
          Case{"$KWTEST --help", " test"}, Case{"$KWENC --version", "kwenc (kwcodecs) "},
          Case{"$KWDEC --version", "kwdec (kwcodecs) "},
          Case{"$KWTEST --version", "test (kwcodecs) "}}) {
        SCOPED_TRACE(c.command);
        const ShellResult result = sh(c.command);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.rfind(c.starts, 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

// A refusal is an "Error:" line on standard error with the usage text or nothing on standard
// output; kwenc and kwdec's standard output is left for results.
TEST_F(ConventionsTest, ErrorsGoToStandardError) {
    struct Case {
        const char* command;
        int exit_code;
        const char* error;
    };
    for (const Case& c : {
             Case{"$KWDEC in.kwb -loss 5 out.wav", 1, "Error: unknown option -loss\n"},
             Case{"$KWDEC in.kwb", 1,
                  "Error: kwdec takes an input and an output file; 1 was given"},
             Case{"$KWENC kwa16v6 in.wav", 1, "Error: kwenc takes a codec"},
             Case{"$KWENC kwa16v6 missing.wav out.kwb", 2, "Error: missing.wav: no such file\n"},
             Case{"$KWDEC missing.kwb out.wav", 2, "Error: missing.kwb: no such file"},
         }) {
        SCOPED_TRACE(c.command);
        const ShellResult result = sh(c.command);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Results on standard output; nothing on standard error (no progress line off a terminal).
TEST_F(ConventionsTest, ResultsGoToStandardOutputAndNothingElse) {
    const ShellResult encoded = sh("$KWENC kwa16v6 in.wav in.kwb");
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
    EXPECT_NE(encoded.out.find("Success\n"), std::string::npos);
    EXPECT_NE(encoded.out.find("Frames: 32, of which"), std::string::npos);
    EXPECT_EQ(encoded.err, "");
    const ShellResult decoded = sh("$KWDEC in.kwb out.wav");
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("Concealed: 0 of 32 frames"), std::string::npos);
    EXPECT_EQ(decoded.err, "");
}

// Through pipes and "-", kwenc and kwdec give exactly the files they give by name; with the
// audio on standard output, the results join the messages on standard error.
TEST_F(ConventionsTest, PipelineThroughStandardStreamsEqualsFiles) {
    ASSERT_EQ(sh("$KWENC kwa16v6 in.wav named.kwb && $KWDEC named.kwb named.wav").exit_code, 0);
    const ShellResult piped = sh("cat in.wav | $KWENC kwa16v6 - - | $KWDEC - - > piped.wav");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_NE(piped.err.find("Concealed: 0 of 32 frames"), std::string::npos) << piped.err;
    EXPECT_EQ(file_text(file("piped.wav")), file_text(file("named.wav")));

    ASSERT_EQ(sh("$KWENC kwa16v6 - stdin.kwb < in.wav").exit_code, 0);
    EXPECT_EQ(file_text(file("stdin.kwb")), file_text(file("named.kwb")));
}

// A pipe or FIFO input is read once, like a file; test takes /dev/stdin as its input.
TEST_F(ConventionsTest, PipeAndFifoInputsAreReadLikeFiles) {
    ASSERT_EQ(sh("$KWTEST kwa16v6 in.wav named.wav").exit_code, 0);
    const std::string named = file_text(file("named.wav"));
    for (const char* command :
         {"cat in.wav | $KWTEST kwa16v6 /dev/stdin out.wav",
          "rm -f fifo.wav out.wav && mkfifo fifo.wav && { cat in.wav > fifo.wav & } && "
          "$KWTEST kwa16v6 fifo.wav out.wav"}) {
        SCOPED_TRACE(command);
        const ShellResult result = sh(command);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        EXPECT_EQ(file_text(file("out.wav")), named);
    }
}

// A name that is only the start of a codec's name runs the first codec it starts; a note says
// which. A whole name, in any case, needs no note.
TEST_F(ConventionsTest, CodecChosenByPrefixIsNamed) {
    const ShellResult prefix = sh("$KWENC kwa in.wav out.kwb");
    ASSERT_EQ(prefix.exit_code, 0) << prefix.err;
    EXPECT_NE(prefix.err.find("Note: kwa is not a whole codec name; running KWAV6/8000/1"),
              std::string::npos)
        << prefix.err;
    const ShellResult driver = sh("$KWTEST p in.wav out.wav");
    ASSERT_EQ(driver.exit_code, 0) << driver.out;
    EXPECT_NE(driver.out.find("Note: p is not a whole codec name; running PCMU/8000/1"),
              std::string::npos)
        << driver.out;
    const ShellResult whole = sh("$KWENC KWA16v6 in.wav out.kwb");
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
}

// kwenc's refusals: exit 2, one "Error:" line on standard error naming the file and the reason,
// nothing on standard output, the input and an earlier output as they were, no file left.
TEST_F(ConventionsTest, KwencRefusalsTouchNoFile) {
    std::ofstream(file("text.wav")) << "not a sound file at all";
    WavBytes data_first;
    data_first.samples = std::vector<int16_t>(4000, 100);
    std::vector<uint8_t> bytes = data_first.bytes();
    std::vector<uint8_t> moved(bytes.begin(), bytes.begin() + 12);
    moved.insert(moved.end(), bytes.begin() + 36, bytes.end());
    moved.insert(moved.end(), bytes.begin() + 12, bytes.begin() + 36);
    write_bytes(file("bad.wav"), moved);
    std::filesystem::create_directory(file("folder"));
    std::ofstream(file("out.kwb")) << "earlier";
    const std::string input = file_text(file("in.wav"));
    const std::vector<std::string> names = names_in(file(""));
    struct Case {
        const char* command;
        const char* error;
    };
    for (const Case& c : {
             Case{"$KWENC kwa16v6 missing.wav out.kwb", "Error: missing.wav: no such file\n"},
             Case{"$KWENC kwa16v6 text.wav out.kwb", "Error: cannot read text.wav: not a WAV"},
             Case{"$KWENC kwa16v6 bad.wav out.kwb",
                  "Error: cannot read bad.wav: malformed WAV header: the data chunk comes before "
                  "the format chunk\n"},
             Case{"$KWENC kwa16v6 in.wav in.wav", "Error: in.wav would overwrite the input file"},
             Case{"$KWENC kwa16v6 in.wav folder", "Error: folder: cannot write: is a directory"},
             Case{"$KWENC kwa16v6 in.wav ''", "Error: the output file name is empty\n"},
             Case{"$KWENC nosuch in.wav out.kwb", "Error: no codec is named nosuch"},
             Case{"$KWENC kwa16v6 in.wav /dev/full",
                  "Error: /dev/full: cannot write: no space left on the device\n"},
         }) {
        SCOPED_TRACE(c.command);
        const ShellResult result = sh(c.command);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(file_text(file("out.kwb")), "earlier");
        EXPECT_EQ(file_text(file("in.wav")), input);
        EXPECT_EQ(names_in(file("")), names);
    }
}

} // namespace
