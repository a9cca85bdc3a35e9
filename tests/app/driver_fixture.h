// Runs the built `test` program in a scratch directory of its own (the directory is not entered)
// and reads back what it wrote: standard output, exit code and 16-bit WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/test_program.h"
#include "support/wav_bytes.h"

// A voiced, speech-like test signal: a quiet noise lead-in, then syllables of a glottal pulse
// train (pitch gliding around 120 Hz) through three formant resonators, separated by pauses of
// low-level noise.
std::vector<int16_t> synthetic_speech(unsigned rate, double seconds);

// True when text appears anywhere in output.
inline bool has_line_containing(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_.emplace("kw-driver-", false); }
    void TearDown() override { dir_.reset(); }

    // Runs `test` with the given argument text inside the scratch directory.
    RunResult run(const std::string& args) const { return run_test_program(dir_->path(), args); }
    RunResult run(const std::string& args, const ProgramLimits& limits) const {
        return run_test_program(dir_->path(), args, limits);
    }
    std::filesystem::path file(const std::string& name) const { return dir_->path() / name; }

  private:
    std::optional<ScratchDir> dir_;
};
