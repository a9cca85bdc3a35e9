// The quality tools given what a careless or hostile caller gives them: devices that never end,
// bounds far past any file, numbers past what a count holds, and a full standard output. Every
// case ends at once with its exit code and a line saying what was refused.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/shell_run.h"
#include "support/wav_bytes.h"

namespace {

struct Case {
    const char* command; // $Q is kw_quality, $C kw_conceal_quality
    int exit_code;
    const char* out_starts; // standard output begins so
    const char* err_holds;  // standard error holds this
};

TEST(QualityToolsHostileInput, EndAtOnceWithTheirExitCode) {
    const ScratchDir dir("kw-tools-hostile-", false);
    write_wav(dir.path() / "ref.wav", 8000, 1, sine_440(8000, 1.0));
    const std::string tools = "Q='" KW_QUALITY_BINARY "' C='" KW_CONCEAL_QUALITY_BINARY "' && ";
    for (const Case& c : {
             Case{"$Q /dev/zero ref.wav", 2, "", "/dev/zero: not a RIFF/WAVE file"},
             Case{"$Q ref.wav /dev/zero", 2, "", "/dev/zero: not a RIFF/WAVE file"},
             Case{"$Q ref.wav missing.wav", 2, "", "missing.wav: No such file"},
             Case{"$Q --max-lag-ms 1e12 ref.wav ref.wav", 1, "", "usage: kw_quality"},
             Case{"$Q --max-lag-ms inf ref.wav ref.wav", 1, "", "usage: kw_quality"},
             Case{"$Q --framework-delay-ms 1e300 --mode kwa8v6 ref.wav ref.wav", 1, "",
                  "usage: kw_quality"},
             // The widest bound asked for searches only the lags the files hold.
             Case{"$Q --max-lag-ms 3600000 ref.wav ref.wav", 0, "rate_hz=8000\n", ""},
             Case{"$Q --help", 0, "usage: kw_quality", ""},
             Case{"$Q --version", 0, "kw_quality (kwcodecs) ", ""},
             Case{"$Q --help > /dev/full", 1, "", ""},
             Case{"$C --seconds 1e12", 2, "", "usage: kw_conceal_quality"},
             Case{"$C --seconds nan", 2, "", "usage: kw_conceal_quality"},
             Case{"$C --seed 1e300", 2, "", "usage: kw_conceal_quality"},
             Case{"$C --seed 18446744073709551616", 2, "", "usage: kw_conceal_quality"},
             Case{"mkdir -p in && ln -sf /dev/zero in/speech-8000.wav && $C --inputs in --mode "
                  "kwav6",
                  3, "", "in/speech-8000.wav: not a RIFF/WAVE file"},
         }) {
        SCOPED_TRACE(c.command);
        const ShellResult result = run_shell(dir.path(), tools + c.command);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out.rfind(c.out_starts, 0), 0u) << result.out;
        EXPECT_NE(result.err.find(c.err_holds), std::string::npos) << result.err;
    }
}

} // namespace
