// The flow the three programs share, written once: a lone --help or --version, the command line,
// framework start-up, the timed run, teardown, the result lines and the exit code. Each program
// supplies its parts as a Program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include <pjlib.h>

#include "app/framework.h"

inline constexpr int kExitUsage = 1;
inline constexpr int kExitRunFailed = 2;

// What one run of a program gives back to the flow around it.
struct RunOutcome {
    pj_status_t status = PJ_SUCCESS;
    std::uint32_t duration_ms = 0; // audio through the codec, counted in whole ms per frame
    std::uint32_t excluded_ms = 0; // time that was not the codec's (converting the input)
};

// The parts of one program.
class Program {
  public:
    virtual ~Program() = default;

    // The name --version gives.
    virtual const char* name() const = 0;
    // The usage text, as --help shows it on standard output.
    virtual void print_usage_to_stdout() const = 0;
    // Takes any command line but a lone --help or --version; for one the program does not take
    // it writes its usage and error lines and answers false.
    virtual bool parse_arguments(int argc, char* argv[]) = 0;
    // Work after start-up that is left out of the time and may refuse the run (false), with its
    // error line.
    virtual bool prepare() { return true; }
    // The run itself, the only part that is timed.
    virtual RunOutcome run(const Framework& framework) = 0;
    // Where the result lines of a successful run go.
    virtual std::FILE* results_stream() const { return stdout; }
    // The program's own lines after the common result lines.
    virtual void print_more_results() const {}
};

// The program's whole life; the process exit code. Lines standard output did not take fail it
// (exit code 2) with an error line on standard error.
int run_program(Program& program, int argc, char* argv[]);

// --help (the program's usage on standard output) or --version ("<program> (kwcodecs)
// <version>") before any "--" is answered with exit code 0, the first of them that comes; any
// other command line is left to the program.
std::optional<int> answer_help_or_version(const Program& program, int argc, char* argv[]);

// A process exit code keeps only the low 8 bits; a start-up status that would read as success
// there exits with 1 instead.
int startup_exit_code(pj_status_t status);
