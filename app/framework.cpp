// Start-up and shut-down of the framework the programs drive the codecs through: pjlib, the
// caching pool, the media endpoint and the codec registration, each failure with its error line.
#include "app/framework.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <pjmedia-codec.h>

#include "app/driver.h"

pj_caching_pool cp;
pjmedia_endpt* mept = nullptr;
uint32_t total_duration_ms = 0;
uint32_t conversion_ms = 0;

namespace {

// The level of the program's own log lines; pjlib's level stays at 0 in between, so that the
// messages pjlib and pjmedia log of their own (initialisation, every port opened, a refused
// file, the end of the input...) never mix with the program's lines.
constexpr int kProgramLogLevel = 3;

// pjlib's log lines go where the program's own messages go.
void write_log_line(int /*level*/, const char* data, int length) {
    std::fwrite(data, 1, static_cast<std::size_t>(length), message_stream());
}

} // namespace

void report_error(pj_status_t status, const char* title) {
    char errmsg[PJ_ERR_MSG_SIZE];
    pj_strerror(status, errmsg, sizeof(errmsg));
    pj_log_set_level(kProgramLogLevel);
    PJ_LOG(3, ("", "%s error: %s", title, errmsg));
    pj_log_set_level(0);
}

pj_pool_t* create_run_pool(const char* name) {
    pj_pool_t* pool = pjmedia_endpt_create_pool(mept, name, 1000, 1000);
    if (pool == nullptr) {
        const std::string title = std::string("pjmedia_endpt_create_pool(mept, \"") + name + "\")";
        report_error(PJ_ENOMEM, title.c_str());
    }
    return pool;
}

int startup_exit_code(pj_status_t status) {
    return (status & 0xFF) == 0 ? 1 : status;
}

pj_status_t start_framework() {
    // pjlib takes its level before pj_init, whose own line it would otherwise print.
    pj_log_set_level(0);
    if (message_stream() != stdout) pj_log_set_log_func(&write_log_line);
    // Without this, a file-size limit (ulimit -f) kills the program in the middle of a write;
    // ignored, the write fails with EFBIG and the run ends with its error line and exit code.
    std::signal(SIGXFSZ, SIG_IGN);
    pj_status_t status = pj_init();
    if (status != PJ_SUCCESS) {
        report_error(status, "pj_init()");
        return status;
    }
    pj_caching_pool_init(&cp, &pj_pool_factory_default_policy, 0);

    status = pjmedia_endpt_create(&cp.factory, nullptr, 1, &mept);
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_endpt_create(&cp.factory, NULL, 1, &mept)");
        stop_framework();
        return status;
    }
    status = pjmedia_codec_register_audio_codecs(mept, nullptr);
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_codec_register_audio_codecs(mept, NULL)");
        stop_framework();
        return status;
    }
    return PJ_SUCCESS;
}

void stop_framework() {
    if (mept != nullptr) {
        pjmedia_endpt_destroy(mept); // destroys the codec factories and with them the engine
        mept = nullptr;
    }
    pj_caching_pool_destroy(&cp);
    pj_shutdown();
}

pj_time_val time_since(const pj_time_val& start, uint32_t left_out_ms) {
    pj_time_val end;
    pj_gettickcount(&end);
    pj_time_val elapsed;
    elapsed.sec = end.sec - start.sec;
    elapsed.msec = end.msec - start.msec - static_cast<long>(left_out_ms);
    pj_time_val_normalize(&elapsed);
    return elapsed;
}

void print_success(std::FILE* to, uint32_t duration_ms, const pj_time_val& elapsed) {
    std::fprintf(to, "\n");
    std::fprintf(to, "Success\n");
    std::fprintf(to, "Duration: %ds.%03d\n", static_cast<int>(duration_ms / 1000),
                 static_cast<int>(duration_ms % 1000));
    std::fprintf(to, "Time: %lds.%03ld\n", elapsed.sec, elapsed.msec);
}

void print_version(const char* program) {
    std::printf("%s (kwcodecs) %s\n", program, KW_VERSION);
}

std::optional<int> answer_help_or_version(int argc, char* argv[], const char* program,
                                          void (*print_usage_to_stdout)()) {
    if (argc != 2) return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--help") {
        print_usage_to_stdout();
        return 0;
    }
    if (option == "--version") {
        print_version(program);
        return 0;
    }
    return std::nullopt;
}
