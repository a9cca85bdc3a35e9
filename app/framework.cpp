// Start-up and shut-down of the framework the programs drive the codecs through: pjlib, the
// caching pool, the media endpoint and the codec registration, each failure with its error line.
#include "app/framework.h"

#include <csignal>
#include <cstdio>
#include <string>

#include <pjmedia-codec.h>

#include "plugin/codec_factory.h"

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

pj_status_t Framework::start() {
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
    pj_caching_pool_init(&cp_, &pj_pool_factory_default_policy, 0);
    pjlib_running_ = true;

    // No worker thread, and an ioqueue of one handle: the programs poll no socket, so the
    // endpoint's ioqueue stays idle and a thread would only cost its creation and its stack.
    // Left to make its own, the endpoint would make one of pjlib's largest size, every handle
    // with its lock made up front. Nor do they play or record through a sound device: the
    // endpoint is made without the audio device subsystem. (The error line keeps its old text.)
    constexpr const char* kEndpointTitle = "pjmedia_endpt_create(&cp.factory, NULL, 1, &mept)";
    ioqueue_pool_ = pj_pool_create(&cp_.factory, "ioqueue", 512, 512, nullptr);
    if (ioqueue_pool_ == nullptr) {
        report_error(PJ_ENOMEM, kEndpointTitle);
        stop();
        return PJ_ENOMEM;
    }
    status = pj_ioqueue_create(ioqueue_pool_, 1, &ioqueue_);
    if (status == PJ_SUCCESS) status = pjmedia_endpt_create2(&cp_.factory, ioqueue_, 0, &mept_);
    if (status != PJ_SUCCESS) {
        report_error(status, kEndpointTitle);
        stop();
        return status;
    }
    status = register_program_codecs(mept_);
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_codec_register_audio_codecs(mept, NULL)");
        stop();
        return status;
    }
    return PJ_SUCCESS;
}

void Framework::stop() {
    if (mept_ != nullptr) {
        pjmedia_endpt_destroy2(mept_); // destroys the codec factories and with them the engine
        mept_ = nullptr;
    }
    if (ioqueue_ != nullptr) {
        pj_ioqueue_destroy(ioqueue_);
        ioqueue_ = nullptr;
    }
    if (ioqueue_pool_ != nullptr) {
        pj_pool_release(ioqueue_pool_);
        ioqueue_pool_ = nullptr;
    }
    if (!pjlib_running_) return;
    pj_caching_pool_destroy(&cp_);
    pj_shutdown();
    pjlib_running_ = false;
}

pj_pool_t* Framework::create_run_pool(const char* name) const {
    pj_pool_t* pool = pjmedia_endpt_create_pool(mept_, name, 1000, 1000);
    if (pool == nullptr) {
        const std::string title = std::string("pjmedia_endpt_create_pool(mept, \"") + name + "\")";
        report_error(PJ_ENOMEM, title.c_str());
    }
    return pool;
}
