// Conformance through the `test` program: every codec on a few inputs written as 16-bit mono
// WAV files at its rate, the output file's hash and the console lines (all but the run time)
// held to the checked-in table.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conformance/conformance_inputs.h"
#include "conformance/expected_table.h"
#include "support/scratch_dir.h"
#include "support/sha256.h"
#include "support/test_program.h"
#include "support/wav_bytes.h"

namespace conformance {
namespace {

using ProgramCase = std::tuple<CodecCase, Input>;

class ProgramConformance : public ::testing::TestWithParam<ProgramCase> {};

// The console text without the "Time" line, which measures the machine rather than the codec.
std::string without_time_line(const std::string& output) {
    std::istringstream lines(output);
    std::string kept;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Time", 0) != 0) kept += line + "\n";
    }
    return kept;
}

std::string file_hash(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return sha256_hex(bytes);
}

TEST_P(ProgramConformance, OutputFileAndConsole) {
    const auto& [codec, input] = GetParam();
    const ScratchDir dir("conformance-program-", false);
    if (codec.needs_hrir) write_hrir(dir.path());
    write_wav(dir.path() / "in.wav", codec.rate, 1, make_input(input, codec));

    const RunResult run = run_test_program(dir.path(), std::string(codec.id) + " in.wav out.wav");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    check_row(codec.id, input_name(input), "output_wav", file_hash(dir.path() / "out.wav"));
    check_row(codec.id, input_name(input), "console", escape_text(without_time_line(run.output)));
}

std::string case_name(const ::testing::TestParamInfo<ProgramCase>& info) {
    return std::string(std::get<0>(info.param).id) + "_" + input_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, ProgramConformance,
                         ::testing::Combine(::testing::ValuesIn(all_codecs()),
                                            ::testing::Values(Input::speech, Input::clicks,
                                                              Input::three_tones)),
                         case_name);

} // namespace
} // namespace conformance
