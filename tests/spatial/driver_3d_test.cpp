// Both 3D modes end to end through the test program, with hrir.wav in its working directory.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <sys/wait.h>

#include "tests/spatial/hrir_test_files.h"

namespace spatial_test {
namespace {

struct RunResult {
    int exit_code;
    std::string console;
};

RunResult run_test_program(const std::string& codec) {
    const std::string command =
        std::string(KW_TEST_BINARY) + " " + codec + " in.wav out.wav > console.txt 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream console("console.txt");
    std::stringstream text;
    text << console.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// The samples of a 16-bit mono WAV file's data chunk.
std::vector<int16_t> read_samples(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                              static_cast<uint32_t>(bytes[at + 7]) << 24;
        if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "data")) {
            std::vector<int16_t> samples;
            for (std::size_t i = at + 8; i + 1 < bytes.size() && i < at + 8 + size; i += 2)
                samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

class Driver3d : public InTempDir, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        InTempDir::SetUp();
        HrirFile input; // one second of a 1 kHz tone at 48000 Hz, mono
        input.channels = 1;
        for (int n = 0; n < 48000; ++n)
            input.samples.push_back(
                static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000 * n / 48000)));
        write_bytes("in.wav", input.bytes());
    }
};

TEST_P(Driver3d, RunsWithAResponseAndIsSilentWithAnEmptyOne) {
    write_hrir(impulse_file());
    RunResult run = run_test_program(GetParam());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    EXPECT_NE(run.console.find("Success"), std::string::npos) << run.console;
    auto samples = read_samples("out.wav");
    ASSERT_GE(samples.size(), 48000U);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s > 1000; }));

    write_hrir(empty_data_file());
    run = run_test_program(GetParam());
    ASSERT_EQ(run.exit_code, 0) << run.console;
    samples = read_samples("out.wav");
    ASSERT_GE(samples.size(), 48000U);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
}

TEST_P(Driver3d, MissingResponseFailsWithTheReason) {
    const RunResult run = run_test_program(GetParam());
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.console.find("Not found"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("Success"), std::string::npos) << run.console;
}

INSTANTIATE_TEST_SUITE_P(Modes, Driver3d, ::testing::Values("KWA48V63D", "KWA48V6HQ3D"));

} // namespace
} // namespace spatial_test
