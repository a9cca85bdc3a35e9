// Runs the built `test` program in a scratch directory of its own and reads back what it wrote:
// standard output, exit code and 16-bit mono WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct WavData {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<int16_t> samples;
};

struct RunResult {
    int exit_code = -1;
    std::string output; // standard output and standard error
};

// A voiced, speech-like test signal: a quiet noise lead-in, then syllables of a glottal pulse
// train (pitch gliding around 120 Hz) through three formant resonators, separated by pauses of
// low-level noise.
std::vector<int16_t> synthetic_speech(unsigned rate, double seconds);

void write_wav(const std::filesystem::path& path, unsigned rate, unsigned channels,
               const std::vector<int16_t>& samples);
WavData read_wav(const std::filesystem::path& path);

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `test` with the given argument text inside the scratch directory.
    RunResult run(const std::string& args) const;
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
};
