// Runs a shell command line inside a directory and keeps its standard output and standard error
// apart, for the programs whose results, audio and messages go to different streams.
#pragma once

#include <filesystem>
#include <string>

struct ShellResult {
    int exit_code = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs command with /bin/sh in dir; the command may use pipes and redirections, and finds the
// programs under $KWENC, $KWDEC and $KWTEST.
ShellResult run_shell(const std::filesystem::path& dir, const std::string& command);
