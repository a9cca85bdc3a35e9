// Plain-word reasons for the statuses a user can act on (a missing file, a long name, a file
// that is no WAV, a full disk...), and the lines naming the file at fault.
#include "app/plain_errors.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <pjmedia.h>

#include "app/framework.h"
#include "app/wav_header.h"

namespace {

struct StatusWords {
    pj_status_t status;
    const char* words;
};

constexpr StatusWords kStatusWords[] = {
    {PJ_ENOTFOUND, "no such file"},
    {PJ_ENAMETOOLONG, "file name too long"},
    {PJ_ENOMEM, "out of memory"},
    {PJMEDIA_ENOTVALIDWAVE, "not a WAV file"},
    {PJMEDIA_EWAVEUNSUPP, "unsupported WAV format"},
    {PJMEDIA_EWAVETOOSHORT, "too short (less than one frame of audio)"},
    {PJMEDIA_ENOTCOMPATIBLE, "sample rate does not fit the codec's frame time"},
    {PJ_STATUS_FROM_OS(ENOENT), "no such file or directory"},
    {PJ_STATUS_FROM_OS(ENAMETOOLONG), "file name too long"},
    {PJ_STATUS_FROM_OS(EACCES), "permission denied"},
    {PJ_STATUS_FROM_OS(EPERM), "permission denied"},
    {PJ_STATUS_FROM_OS(ENOSPC), "no space left on the device"},
    {PJ_STATUS_FROM_OS(EDQUOT), "disk quota exceeded"},
    {PJ_STATUS_FROM_OS(EFBIG), "file too large"},
    {PJ_STATUS_FROM_OS(EISDIR), "is a directory"},
    {PJ_STATUS_FROM_OS(ENOTDIR), "a part of the path is not a directory"},
    {PJ_STATUS_FROM_OS(ELOOP), "too many symbolic links"},
    {PJ_STATUS_FROM_OS(EROFS), "read-only file system"},
    {PJ_STATUS_FROM_OS(EIO), "input/output error"},
};

// Statuses about a file's name or access rather than its content.
bool is_path_problem(pj_status_t status) {
    for (int code : {ENOENT, ENAMETOOLONG, EACCES, EPERM, ENOTDIR, EISDIR, ELOOP}) {
        if (status == PJ_STATUS_FROM_OS(code)) return true;
    }
    return status == PJ_ENOTFOUND || status == PJ_ENAMETOOLONG;
}

// The player reports any file it cannot stat as "not found"; stat tells the real reason (a
// name too long, a path through a file, a missing permission).
pj_status_t refined_by_stat(const std::string& file, pj_status_t status) {
    if (status != PJ_ENOTFOUND) return status;
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 || errno == ENOENT) return status;
    return PJ_STATUS_FROM_OS(errno);
}

// Whether a status is the operating system's (an errno value pjlib carries).
bool is_os_status(pj_status_t status) {
    return status >= PJ_ERRNO_START_SYS && status < PJ_ERRNO_START_SYS + PJ_ERRNO_SPACE_SIZE;
}

} // namespace

pj_status_t status_of(const std::error_code& error) {
    return error ? PJ_STATUS_FROM_OS(error.value()) : PJ_SUCCESS;
}

std::string status_words(pj_status_t status) {
    for (const StatusWords& entry : kStatusWords) {
        if (entry.status == status) return entry.words;
    }
    char text[PJ_ERR_MSG_SIZE];
    pj_strerror(status, text, sizeof(text));
    return text;
}

void explain_input_failure(const std::string& file, pj_status_t status) {
    const pj_status_t reason = refined_by_stat(file, status);
    if (is_path_problem(reason)) {
        std::fprintf(message_stream(), "Error: %s: %s\n", file.c_str(),
                     status_words(reason).c_str());
    } else {
        explain_unreadable_input(file, status_words(reason));
    }
}

void explain_unreadable_input(const std::string& file, const std::string& reason) {
    std::fprintf(message_stream(), "Error: cannot read %s: %s\n", file.c_str(), reason.c_str());
}

void explain_output_failure(const std::string& file, pj_status_t status) {
    std::fprintf(message_stream(), "Error: %s: cannot write: %s\n", file.c_str(),
                 status_words(status).c_str());
}

// The codec library has already told what is wrong with the file; the plug-in passes that on as
// the statuses pjmedia's WAV functions give for the same faults (the operating system's own for a
// file it cannot read), so the file is not read again here.
void explain_hrir_failure(pj_status_t open_status) {
    constexpr const char* kHrir = "hrir.wav";
    switch (open_status) {
    case PJMEDIA_EWAVETOOSHORT: // a response without a single nonzero sample
        std::fprintf(message_stream(), "Error: %s holds no impulse response\n", kHrir);
        return;
    case PJMEDIA_ENOTVALIDWAVE:
        explain_unreadable_input(kHrir, "not a WAV file");
        return;
    case PJMEDIA_EWAVEUNSUPP:
        explain_unreadable_input(kHrir, "not 16-bit PCM stereo at 48000 Hz");
        return;
    default:
        break;
    }
    if (open_status == PJ_ENOTFOUND || is_os_status(open_status)) {
        const pj_status_t reason =
            open_status == PJ_ENOTFOUND ? PJ_STATUS_FROM_OS(ENOENT) : open_status;
        std::fprintf(message_stream(),
                     "Error: %s: %s (the 3D modes read it from the current directory)\n", kHrir,
                     status_words(reason).c_str());
        return;
    }
    std::fprintf(message_stream(), "Error: the 3D mode could not be set up with %s\n", kHrir);
}

void explain_unknown_codec(const std::string& codec_id) {
    if (codec_id.empty()) {
        std::fprintf(message_stream(),
                     "Error: the codec name is empty; the usage text lists the names\n");
    } else {
        std::fprintf(message_stream(),
                     "Error: no codec is named %s; the usage text lists the names\n",
                     codec_id.c_str());
    }
}

void note_wav_cut_short(const std::string& name, const std::string& path) {
    if (const std::optional<WavDataExtent> extent = wav_data_cut_short(path)) {
        std::fprintf(message_stream(),
                     "Note: %s ends early: its header promises %llu bytes of audio, the file "
                     "holds %llu\n",
                     name.c_str(), static_cast<unsigned long long>(extent->declared),
                     static_cast<unsigned long long>(extent->present));
    }
}

void explain_empty_file_name(const char* which) {
    std::fprintf(message_stream(), "Error: the %s file name is empty\n", which);
}
