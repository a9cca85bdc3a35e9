// Runs the built `test` program the way a user would, inside a given directory, and collects its
// exit code and console text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct RunResult {
    int exit_code = -1;
    std::string output; // standard output and standard error
};

// Limits the program runs under.
struct ProgramLimits {
    // Largest file the program may write (RLIMIT_FSIZE).
    std::optional<uint64_t> file_size_bytes;
    // With SIGXFSZ ignored a write past the limit fails with "File too large"; otherwise the
    // signal ends the program, as an interruption would.
    bool ignore_file_size_signal = true;
};

// Runs the program at program_path (another built program: kwenc, kwdec) the same way.
RunResult run_built_program(const std::filesystem::path& dir, const std::string& program_path,
                            const std::string& args);

// Runs `test` with the given argument text, with dir as its working directory.
RunResult run_test_program(const std::filesystem::path& dir, const std::string& args);
RunResult run_test_program(const std::filesystem::path& dir, const std::string& args,
                           const ProgramLimits& limits);
