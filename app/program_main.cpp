// The life of `test`, kwenc and kwdec around their runs: answering --help and --version, starting
// the framework, timing the run, tearing down, and the result lines and exit codes they share.
#include "app/program_main.h"

#include <optional>
#include <string_view>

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

} // namespace

std::optional<int> answer_help_or_version(const Program& program, int argc, char* argv[]) {
    if (argc != 2) return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--help") {
        program.print_usage_to_stdout();
        return 0;
    }
    if (option == "--version") {
        std::printf("%s (kwcodecs) %s\n", program.name(), KW_VERSION);
        return 0;
    }
    return std::nullopt;
}

int startup_exit_code(pj_status_t status) {
    return (status & 0xFF) == 0 ? 1 : status;
}

int run_program(Program& program, int argc, char* argv[]) {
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
