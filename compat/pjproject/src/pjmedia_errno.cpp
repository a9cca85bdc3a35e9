// Texts of the pjmedia status codes. pjmedia_endpt_create registers pjmedia_strerror with pjlib
// for the pjmedia range; until then (and after the last pj_shutdown) pj_strerror does not know
// them.
#include <pjmedia/errno.h>

#include <array>
#include <cstdio>

namespace {

// Pairs one pjmedia status code with its fixed text; pjmedia_strerror searches a table of these
// linearly by code.
struct StatusText {
    pj_status_t code;
    const char* text;
};

// The lookup loop does not stop at a match, so if a code were listed twice its later entry would
// be the one reported.
constexpr std::array pjmedia_texts{
    StatusText{PJMEDIA_ERROR, "Unspecified PJMEDIA error (PJMEDIA_ERROR)"},
    StatusText{PJMEDIA_CODEC_EUNSUP, "Unsupported media codec (PJMEDIA_CODEC_EUNSUP)"},
    StatusText{PJMEDIA_CODEC_EFAILED, "Codec internal creation error (PJMEDIA_CODEC_EFAILED)"},
    StatusText{PJMEDIA_CODEC_EFRMTOOSHORT, "Codec frame is too short (PJMEDIA_CODEC_EFRMTOOSHORT)"},
    StatusText{PJMEDIA_CODEC_EPCMTOOSHORT, "PCM frame is too short (PJMEDIA_CODEC_EPCMTOOSHORT)"},
    StatusText{PJMEDIA_CODEC_EFRMINLEN, "Invalid codec frame length (PJMEDIA_CODEC_EFRMINLEN)"},
    StatusText{PJMEDIA_CODEC_EPCMFRMINLEN, "Invalid PCM frame length (PJMEDIA_CODEC_EPCMFRMINLEN)"},
    StatusText{PJMEDIA_CODEC_EINMODE, "Invalid codec mode (no fmtp?) (PJMEDIA_CODEC_EINMODE)"},
    StatusText{PJMEDIA_CODEC_EBADBITSTREAM,
               "Bad or corrupted bitstream (PJMEDIA_CODEC_EBADBITSTREAM)"},
    StatusText{PJMEDIA_EINVALIDPT, "Invalid media payload type (PJMEDIA_EINVALIDPT)"},
    StatusText{PJMEDIA_ENOTCOMPATIBLE, "Media ports are not compatible (PJMEDIA_ENOTCOMPATIBLE)"},
    StatusText{PJMEDIA_ENOTVALIDWAVE, "Not a valid WAVE file (PJMEDIA_ENOTVALIDWAVE)"},
    StatusText{PJMEDIA_EWAVEUNSUPP, "Unsupported WAVE file format (PJMEDIA_EWAVEUNSUPP)"},
    StatusText{PJMEDIA_EWAVETOOSHORT, "WAVE file too short (PJMEDIA_EWAVETOOSHORT)"},
    StatusText{PJMEDIA_EFRMFILETOOBIG,
               "Sound frame too large for file buffer (PJMEDIA_EFRMFILETOOBIG)"},
};

} // namespace

// The returned pj_str_t points into the caller's buffer, and its length excludes the terminating
// NUL and is capped at bufsize - 1. For example, with bufsize 10 and PJMEDIA_CODEC_EUNSUP,
// snprintf stores the first 9 characters and a NUL and returns the full text length, which is then
// cut to 9.
PJ_DEF(pj_str_t) pjmedia_strerror(pj_status_t status, char* buffer, pj_size_t bufsize) {
    // With no room even for a NUL, nothing is written and an empty string over the given pointer
    // is returned.
    if (buffer == nullptr || bufsize == 0) return pj_str_t{buffer, 0};
    const char* text = nullptr;
    for (const StatusText& entry : pjmedia_texts)
        if (entry.code == status) text = entry.text;
    // A code missing from the table is still given a text, built from its number.
    const int wanted = text ? std::snprintf(buffer, bufsize, "%s", text)
                            : std::snprintf(buffer, bufsize, "Unknown pjmedia error %d", status);
    // snprintf returns a negative value only on an encoding failure; that case is reported as an
    // empty string.
    pj_ssize_t length = wanted < 0 ? 0 : wanted;
    if (length >= static_cast<pj_ssize_t>(bufsize)) length = static_cast<pj_ssize_t>(bufsize) - 1;
    return pj_str_t{buffer, length};
}
