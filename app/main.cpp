// Entry point of `test codec input.wav output.wav`: argument check, framework start-up and
// codec registration, the timed run, teardown and the result lines.
#include <optional>

#include "app/driver.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitRunFailed = 2;

} // namespace

std::FILE* message_stream() {
    return stdout;
}

int main(int argc, char* argv[]) {
    // A lone --help or --version is answered on standard output, as the audio tools do; any other
    // argument count keeps the usage text on standard output and exit code 1.
    if (const std::optional<int> exit_code =
            answer_help_or_version(argc, argv, "test", &print_usage))
        return *exit_code;
    if (argc != 4) {
        print_usage();
        return kExitUsage;
    }

    const pj_status_t startup_status = start_framework();
    if (startup_status != PJ_SUCCESS) return startup_exit_code(startup_status);

    // Only the run is timed: registration, the engine teardown and converting the input stay
    // outside.
    pj_time_val start;
    pj_gettickcount(&start);
    const pj_status_t run_status = run_encode_decode(argv[1], argv[2], argv[3]);
    const pj_time_val elapsed = time_since(start, conversion_ms);

    stop_framework();
    if (run_status != PJ_SUCCESS) return kExitRunFailed;
    print_success(stdout, total_duration_ms, elapsed);
    return 0;
}
