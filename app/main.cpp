// Entry point of `test codec input.wav output.wav`: argument check, framework start-up and
// codec registration, the timed run, teardown and the result lines.
#include "app/driver.h"

#include <cstdio>

pj_caching_pool cp;
pjmedia_endpt* mept = nullptr;
uint32_t total_duration_ms = 0;
uint32_t conversion_ms = 0;

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitRunFailed = 2;

// A process exit code keeps only the low 8 bits; a status that would read as success there
// exits with 1 instead.
int startup_exit_code(pj_status_t status) {
    return (status & 0xFF) == 0 ? 1 : status;
}

void teardown() {
    if (mept != nullptr) {
        pjmedia_endpt_destroy(mept); // destroys the codec factories and with them the engine
        mept = nullptr;
    }
    pj_caching_pool_destroy(&cp);
    pj_shutdown();
}

} // namespace

void report_error(pj_status_t status, const char* title) {
    char errmsg[PJ_ERR_MSG_SIZE];
    pj_strerror(status, errmsg, sizeof(errmsg));
    if (pj_log_get_level() >= 3) PJ_LOG(3, ("", "%s error: %s", title, errmsg));
}

int main(int argc, char* argv[]) {
    if (argc != 4) {
        print_usage();
        return kExitUsage;
    }

    pj_status_t status = pj_init();
    if (status != PJ_SUCCESS) {
        report_error(status, "pj_init()");
        return startup_exit_code(status);
    }
    pj_caching_pool_init(&cp, &pj_pool_factory_default_policy, 0);

    status = pjmedia_endpt_create(&cp.factory, nullptr, 1, &mept);
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_endpt_create(&cp.factory, NULL, 1, &mept)");
        teardown();
        return startup_exit_code(status);
    }
    status = pjmedia_codec_register_audio_codecs(mept, nullptr);
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_codec_register_audio_codecs(mept, NULL)");
        teardown();
        return startup_exit_code(status);
    }

    // Only the run is timed: registration, the engine teardown and converting the input stay
    // outside.
    pj_time_val start;
    pj_time_val end;
    pj_gettickcount(&start);
    const pj_status_t run_status = run_encode_decode(argv[1], argv[2], argv[3]);
    pj_gettickcount(&end);
    pj_time_val elapsed;
    elapsed.sec = end.sec - start.sec;
    elapsed.msec = end.msec - start.msec - static_cast<long>(conversion_ms);
    pj_time_val_normalize(&elapsed);

    teardown();
    if (run_status != PJ_SUCCESS) return kExitRunFailed;

    std::printf("\n");
    std::printf("Success\n");
    std::printf("Duration: %ds.%03d\n", static_cast<int>(total_duration_ms / 1000),
                static_cast<int>(total_duration_ms % 1000));
    std::printf("Time: %lds.%03ld\n", elapsed.sec, elapsed.msec);
    return 0;
}
