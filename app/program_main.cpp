// The life of `test`, kwenc and kwdec around their runs: answering --help and --version, starting
// the framework, timing the run, tearing down, and the result lines and exit codes they share.
#include "app/program_main.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "app/plain_errors.h"

namespace {

// The time since start, less left_out_ms that was not the codec's.
pj_time_val time_since(const pj_time_val& start, std::uint32_t left_out_ms) {
    pj_time_val end;
    pj_gettickcount(&end);
    pj_time_val elapsed;
    elapsed.sec = end.sec - start.sec;
    elapsed.msec = end.msec - start.msec - static_cast<long>(left_out_ms);
    pj_time_val_normalize(&elapsed);
    return elapsed;
}

// The closing lines of a successful run: an empty line, "Success", the audio's duration and
// the time the run took.
void print_success(std::FILE* to, std::uint32_t duration_ms, const pj_time_val& elapsed) {
    std::fprintf(to, "\n");
    std::fprintf(to, "Success\n");
    std::fprintf(to, "Duration: %ds.%03d\n", static_cast<int>(duration_ms / 1000),
                 static_cast<int>(duration_ms % 1000));
    std::fprintf(to, "Time: %lds.%03ld\n", elapsed.sec, elapsed.msec);
}

// A standard stream the program was started without (closed) is opened on /dev/null the wrong
// way round: its descriptor is then not given to a file the run opens (whose content the
// result lines would otherwise join), and every use of the stream still fails as it would have.
void hold_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) close(held);
    }
}

// The exit code once standard output is flushed: lines that could not be written (a full disk,
// a closed stream) fail the program with an error line, as in coreutils.
int exit_code_after_flushing(int exit_code) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && std::ferror(stdout) == 0) return exit_code;
    if (error != 0) {
        std::fprintf(stderr, "Error: standard output: cannot write: %s\n",
                     status_words(PJ_STATUS_FROM_OS(error)).c_str());
    } else {
        std::fprintf(stderr, "Error: standard output: cannot write\n");
    }
    return exit_code == 0 ? kExitRunFailed : exit_code;
}

// The program's life with its standard streams in order.
int run_program_with_streams(Program& program, int argc, char* argv[]);

} // namespace

std::optional<int> answer_help_or_version(const Program& program, int argc, char* argv[]) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view option = argv[index];
        if (option == "--") break;
        if (option == "--help") {
            program.print_usage_to_stdout();
            return 0;
        }
        if (option == "--version") {
            std::printf("%s (kwcodecs) %s\n", program.name(), KW_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

int startup_exit_code(pj_status_t status) {
    return (status & 0xFF) == 0 ? 1 : status;
}

int run_program(Program& program, int argc, char* argv[]) {
    hold_closed_standard_streams();
    return exit_code_after_flushing(run_program_with_streams(program, argc, argv));
}

namespace {

int run_program_with_streams(Program& program, int argc, char* argv[]) {
    if (const std::optional<int> exit_code = answer_help_or_version(program, argc, argv))
        return *exit_code;
    if (!program.parse_arguments(argc, argv)) return kExitUsage;

    Framework framework;
    const pj_status_t startup_status = framework.start();
    if (startup_status != PJ_SUCCESS) return startup_exit_code(startup_status);
    if (!program.prepare()) return kExitRunFailed;

    // Only the run is timed: registration, the engine teardown and converting the input stay
    // outside.
    pj_time_val start;
    pj_gettickcount(&start);
    const RunOutcome result = program.run(framework);
    const pj_time_val elapsed = time_since(start, result.excluded_ms);

    framework.stop();
    if (result.status != PJ_SUCCESS) return kExitRunFailed;
    print_success(program.results_stream(), result.duration_ms, elapsed);
    program.print_more_results();
    return 0;
}

} // namespace
