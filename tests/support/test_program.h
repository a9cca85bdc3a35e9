// Runs the built `test` program the way a user would, inside a given directory, and collects its
// exit code and console text.
#pragma once

#include <filesystem>
#include <string>

struct RunResult {
    int exit_code = -1;
    std::string output; // standard output and standard error
};

// Runs `test` with the given argument text, with dir as its working directory.
RunResult run_test_program(const std::filesystem::path& dir, const std::string& args);
