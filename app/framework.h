// The framework the programs drive the codecs through: pjlib, its pool factory, the media
// endpoint and the codec registration, held by one record from start-up to teardown, and the
// framework's error line.
#pragma once

#include <cstdio>

#include <pjlib.h>
#include <pjmedia.h>

// Where the program's error lines, notes and the framework's traces go: standard output for
// `test`, whose console text is fixed, standard error for kwenc and kwdec, whose standard output
// holds their results. Each program defines it.
std::FILE* message_stream();

// Logs "<title> error: <status text>" at level 3 with an empty sender.
void report_error(pj_status_t status, const char* title);

// pjlib, the caching pool and the endpoint with G.711 and the "qelm" factory registered. The
// endpoint keeps a pointer to the pool factory, so the record stays where it was made.
class Framework {
  public:
    Framework() = default;
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;
    ~Framework() { stop(); }

    // Starts pjlib, makes the media endpoint and registers the codecs. A failure is reported
    // with its error line and leaves nothing running. A write past the file-size limit then
    // fails with "file too large" instead of ending the program.
    pj_status_t start();

    // Destroys the endpoint (and with it the codec factories), the pool factory and pjlib;
    // nothing when they are not running.
    void stop();

    // The endpoint; null unless started.
    pjmedia_endpt* endpoint() const { return mept_; }

    // The memory pool of one run, named after the program's run; null (with its error line
    // logged) when there is no memory for it.
    pj_pool_t* create_run_pool(const char* name) const;

  private:
    pj_caching_pool cp_{};
    pj_pool_t* ioqueue_pool_ = nullptr;
    pj_ioqueue_t* ioqueue_ = nullptr; // the endpoint's, owned here
    pjmedia_endpt* mept_ = nullptr;
    bool pjlib_running_ = false; // pj_init succeeded and cp_ is initialised
};
