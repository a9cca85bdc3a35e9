// test, kwenc and kwdec given what a careless or hostile user gives them: endless devices,
// standard output full or closed, options in odd places, names with control characters, and
// signals in the middle of a run. Each case ends with its exit code and one line saying what was
// refused, and leaves no file behind.
#include <gtest/gtest.h>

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

class HostileProgramsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_wav(file("in.wav"), 16000, 1, sine_440(16000, 1.0));
        write_wav(file("stereo.wav"), 44100, 2, sine_440(44100, 2.0));
        ASSERT_EQ(sh("$KWENC kwa16v6 in.wav in.kwb && $KWDEC in.kwb named.wav && "
                     "$KWTEST kwa16v6 in.wav test.wav")
                      .exit_code,
                  0);
    }
    ShellResult sh(const std::string& command) const { return run_shell(dir_.path(), command); }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  private:
    ScratchDir dir_{"kw-hostile-", false};
};

struct Case {
    const char* command;
    int exit_code;
    const char* err_holds; // on standard error (test's errors: standard output)
    const char* out_holds;
};

TEST_F(HostileProgramsTest, EachCaseEndsWithItsExitCodeAndLine) {
    const std::vector<std::string> names = names_in(file(""));
    for (const Case& c : {
             // An endless device is refused by its first bytes, not copied to 4 GiB first.
             Case{"$KWENC kwev6 - out.kwb < /dev/zero", 2,
                  "Error: cannot read /dev/stdin: not a WAV file\n", ""},
             Case{"$KWTEST kwa16v6 - out.wav < /dev/zero", 2, "",
                  "Error: cannot read /dev/stdin: not a WAV file\n"},
             // Lines standard output does not take fail the program.
             Case{"$KWENC --help > /dev/full", 2,
                  "Error: standard output: cannot write: no space left on the device\n", ""},
             Case{"$KWTEST --version > /dev/full", 2,
                  "Error: standard output: cannot write: no space left on the device\n", ""},
             Case{"$KWDEC --help >&-", 2, "Error: standard output: cannot write: ", ""},
             Case{"$KWENC kwa16v6 in.wav - > /dev/full", 2,
                  "Error: -: cannot write: no space left on the device\n", ""},
             // A temporary file that cannot be written is named, not the input or "-".
             Case{"(ulimit -f 8; $KWDEC in.kwb - > /dev/null)", 2, "cannot write: file too large",
                  ""},
             Case{"(ulimit -f 8; $KWDEC in.kwb - > /dev/null)", 2, "/kw-output-", ""},
             Case{"(ulimit -f 8; $KWTEST kwa16v6 stereo.wav out.wav)", 2, "", "/kw-input-"},
             Case{"(ulimit -f 8; $KWTEST kwa16v6 stereo.wav out.wav)", 2, "",
                  "(set TMPDIR to use another directory)\n"},
             // Standard input redirected from a file is that file: never the output.
             Case{"$KWDEC - in.kwb < in.kwb", 2, "Error: in.kwb would overwrite the input file",
                  ""},
             Case{"{ head -c 4 in.kwb; printf '\\000\\000'; tail -c +7 in.kwb; } | $KWDEC - "
                  "out.wav",
                  2, "Error: cannot read -: unsupported .kwb version 0 (this program reads 1)\n",
                  ""},
             // --help and --version anywhere before "--"; "--" ends the options.
             Case{"$KWENC kwa16v6 in.wav out.kwb --help", 0, "", " kwenc\n"},
             Case{"$KWDEC in.kwb --version out.wav", 0, "", "kwdec (kwcodecs) "},
             Case{"$KWENC --bogus kwa16v6 in.wav out.kwb", 1, "Error: unknown option --bogus\n",
                  ""},
             Case{"$KWENC kwa16v6 in.wav out.kwb --loss 5", 1, "Error: unknown option --loss\n",
                  ""},
             Case{"$KWENC -- kwa16v6 -in.wav out.kwb", 2, "Error: -in.wav: no such file\n", ""},
             Case{"$KWDEC -- -in.kwb out.wav", 2, "Error: -in.kwb: no such file", ""},
             Case{"$KWTEST -- kwa16v6 -in.wav out.wav", 2, "", "Error: -in.wav: no such file\n"},
             Case{"$KWTEST kwa16v6 in.wav -", 1, "", "Error: test writes its output to a file"},
             Case{"$KWDEC - out.wav --loss-pattern - < in.kwb", 1,
                  "Error: the stream and the loss pattern cannot both be read from standard "
                  "input\n",
                  ""},
             // Names are quoted as coreutils quotes them: no line is split, no escape sequence
             // reaches the terminal.
             Case{"$KWENC kwa16v6 \"$(printf 'a\\nb.wav')\" out.kwb", 2,
                  "Error: 'a'$'\\n''b.wav': no such file\n", ""},
             Case{"$KWDEC \"$(printf '\\033[2J.kwb')\" out.wav", 2,
                  "Error: ''$'\\033''[2J.kwb': no such file", ""},
             Case{"$KWTEST \"$(printf 'kw\\ta')\" in.wav out.wav", 2, "",
                  "Error: no codec is named 'kw'$'\\t''a'; the usage text lists the names\n"},
             Case{"$KWENC kwa16v6 \"it's.wav\" out.kwb", 2, "Error: 'it'\\''s.wav': no such file",
                  ""},
             Case{"$KWENC kwa16v6 \"$(printf 'caf\\303\\251.wav')\" out.kwb", 2,
                  "Error: caf\xC3\xA9.wav: no such file", ""},
             Case{"$KWENC kwa16v6 \"$(printf 'caf\\351.wav')\" out.kwb", 2,
                  "Error: 'caf'$'\\351''.wav': no such file", ""},
         }) {
        SCOPED_TRACE(c.command);
        const ShellResult result = sh(c.command);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err << result.out;
        EXPECT_NE(result.err.find(c.err_holds), std::string::npos) << result.err;
        EXPECT_NE(result.out.find(c.out_holds), std::string::npos) << result.out;
        EXPECT_EQ(names_in(file("")), names);
    }
}

// A run whose result lines find standard output full or closed fails, and its output file is
// still the one a normal run writes: a closed standard output's descriptor is not given to it.
TEST_F(HostileProgramsTest, ResultLinesThatCannotBeWrittenFailTheRunButNotTheOutput) {
    for (const char* command :
         {"$KWTEST kwa16v6 in.wav out.wav > /dev/full", "$KWTEST kwa16v6 in.wav out.wav >&-"}) {
        SCOPED_TRACE(command);
        const ShellResult result = sh(command);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find("Error: standard output: cannot write"), std::string::npos)
            << result.err;
        EXPECT_EQ(file_text(file("out.wav")), file_text(file("test.wav")));
    }
    const ShellResult decoded = sh("$KWDEC in.kwb out.wav >&-");
    EXPECT_EQ(decoded.exit_code, 2);
    EXPECT_EQ(file_text(file("out.wav")), file_text(file("named.wav")));
}

// A signal that ends the program removes its temporary files, whichever signal it is (but
// SIGINT, which a shell has its background jobs ignore): the run
// is held reading a FIFO whose writer stays open, so that it is surely inside the copy of its
// input when the signal comes.
TEST_F(HostileProgramsTest, SignalsThatEndARunRemoveItsTemporaryFiles) {
    for (const char* signal : {"TERM", "HUP", "USR1", "USR2", "ALRM", "XCPU", "VTALRM"}) {
        SCOPED_TRACE(signal);
        const ShellResult result =
            sh(std::string("rm -rf tmp fifo && mkdir tmp && mkfifo fifo && "
                           "{ (cat in.wav; exec sleep 60) > fifo & } && writer=$! && "
                           "{ TMPDIR=$PWD/tmp $KWTEST kwa16v6 fifo out.wav & } && run=$! && "
                           "while [ -z \"$(ls tmp)\" ]; do sleep 0.01; done && kill -") +
               signal + " $run; wait $run; echo \"status=$?\"; kill $writer; ls -A tmp");
        EXPECT_NE(result.out.find("status=1"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.substr(result.out.find('\n') + 1), "") << result.out;
    }
}

} // namespace
