// libsndfile and libsoxr, loaded the first time an input needs converting: most runs take a plain
// WAV file straight to the player and so never map them (with their codec libraries, they cost
// more start-up time than the codec itself).
#pragma once

#include <string>

#include <sndfile.h>
#include <soxr.h>

// The libsndfile functions the input conversion calls.
struct SndfileApi {
    decltype(&sf_open) open;
    decltype(&sf_close) close;
    decltype(&sf_command) command;
    decltype(&sf_error) error;
    decltype(&sf_strerror) strerror;
    decltype(&sf_readf_double) readf_double;
    decltype(&sf_writef_short) writef_short;
};

// The libsoxr functions the resampler calls.
struct SoxrApi {
    decltype(&soxr_create) create;
    decltype(&soxr_delete) destroy;
    decltype(&soxr_process) process;
    decltype(&soxr_io_spec) io_spec;
    decltype(&soxr_quality_spec) quality_spec;
    decltype(&soxr_runtime_spec) runtime_spec;
};

// The library's functions, loaded on the first call (thread-safe); null when it cannot be loaded,
// with the reason in plain words in `problem`.
const SndfileApi* sndfile_api(std::string& problem);
const SoxrApi* soxr_api(std::string& problem);
