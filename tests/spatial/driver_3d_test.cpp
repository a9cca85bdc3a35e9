// Both 3D modes end to end through the test program, with hrir.wav in its working directory.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/test_program.h"
#include "tests/spatial/hrir_test_files.h"

namespace spatial_test {
namespace {

// Runs the test program in the current directory, the fixture's temporary directory where
// write_hrir puts hrir.wav, with the mode name and in.wav and out.wav as arguments.
RunResult run_test_program(const std::string& codec) {
    return ::run_test_program(std::filesystem::current_path(), codec + " in.wav out.wav");
}

class Driver3d : public InTempDir, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        // At 48000 Hz a 1 kHz tone repeats every 48 samples, and its amplitude of 12000 stays well
        // inside the 16-bit range.
        std::vector<int16_t> tone; // one second of a 1 kHz tone at 48000 Hz, mono
        for (int n = 0; n < 48000; ++n)
            tone.push_back(
                static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * n / 48000)));
        write_wav("in.wav", 48000, 1, tone);
    }
};

TEST_P(Driver3d, RunsWithAResponseAndRefusesAnEmptyOne) {
    write_hrir(impulse_file());
    RunResult run = run_test_program(GetParam());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Success"), std::string::npos) << run.output;
    auto samples = read_wav("out.wav").samples;
    ASSERT_GE(samples.size(), 48000U);
    // A sample above 1000 shows that the decoded output is not silence.
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s > 1000; }));

    // A response without samples would only ever give silence.
    write_hrir(empty_data_file());
    run = run_test_program(GetParam());
    // Both refusals end with exit code 2 and print no "Success"; the output names the reason, here
    // the short data chunk.
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("WAVE file too short"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Error: hrir.wav holds no impulse response"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Success"), std::string::npos) << run.output;
}

TEST_P(Driver3d, MissingResponseFailsWithTheReason) {
    const RunResult run = run_test_program(GetParam());
    // No write_hrir has run, so hrir.wav is absent from the fresh directory.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("Not found"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Success"), std::string::npos) << run.output;
}

// Every test runs once for each of the two 3D modes.
INSTANTIATE_TEST_SUITE_P(Modes, Driver3d, ::testing::Values("KWA48V63D", "KWA48V6HQ3D"));

} // namespace
} // namespace spatial_test
