// Plain-word reasons for the statuses a user can act on (a missing file, a long name, a file
// that is no WAV, a full disk...), and the lines naming the file at fault.
#include "app/plain_errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>

#include <pjmedia.h>

#include "app/framework.h"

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

bool is_plain_ascii(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

// The length of the printable UTF-8 character at the start of text (no C1 control, no
// overlong form, no surrogate), or 0.
std::size_t printable_utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code <= 0x9F)
        return 0;
    return length;
}

// A byte that cannot be shown, in the shell's $'...' form.
std::string escaped_byte(unsigned char c) {
    switch (c) {
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\v':
        return "\\v";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        break;
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
    return octal;
}

} // namespace

std::string quoted_name(std::string_view name) {
    bool plain = !name.empty();
    for (std::size_t i = 0; plain && i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t length =
            c < 0x80 ? (is_plain_ascii(c) ? 1 : 0) : printable_utf8_length(name.substr(i));
        plain = length != 0;
        i += length;
    }
    if (plain) return std::string(name);
    std::string quoted = "'";
    bool inside = true; // within single quotes
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t length =
            c < 0x80 ? (c >= 0x20 && c != 0x7F ? 1 : 0) : printable_utf8_length(name.substr(i));
        if (length == 0) {
            quoted += (inside ? "'$'" : "$'") + escaped_byte(c) + "'";
            inside = false;
            ++i;
            continue;
        }
        if (!inside) quoted += "'";
        inside = true;
        quoted += c == '\'' ? std::string("'\\''") : std::string(name.substr(i, length));
        i += length;
    }
    if (inside) quoted += "'";
    return quoted;
}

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
        std::fprintf(message_stream(), "Error: %s: %s\n", quoted_name(file).c_str(),
                     status_words(reason).c_str());
    } else {
        explain_unreadable_input(file, status_words(reason));
    }
}

void explain_unreadable_input(const std::string& file, const std::string& reason) {
    std::fprintf(message_stream(), "Error: cannot read %s: %s\n", quoted_name(file).c_str(),
                 reason.c_str());
}

void explain_output_failure(const std::string& file, pj_status_t status) {
    std::fprintf(message_stream(), "Error: %s: cannot write: %s\n", quoted_name(file).c_str(),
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

// The beta codecs the usage text lists, which this build does not hold.
bool is_listed_but_not_built(std::string_view codec_id) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::ranges::any_of(std::array<std::string_view, 3>{"kwev0ll", "kwev0cb", "kwav0cb"},
                               [&](std::string_view listed) {
                                   return std::ranges::equal(codec_id, listed, {}, lower, lower);
                               });
}

void explain_unknown_codec(const std::string& codec_id) {
    if (is_listed_but_not_built(codec_id)) {
        std::fprintf(message_stream(),
                     "Error: %s is in the usage text, but this build holds no such codec (its "
                     "beta versions are not part of it)\n",
                     codec_id.c_str());
    } else if (codec_id.empty()) {
        std::fprintf(message_stream(),
                     "Error: the codec name is empty; the usage text lists the names\n");
    } else {
        std::fprintf(message_stream(),
                     "Error: no codec is named %s; the usage text lists the names\n",
                     quoted_name(codec_id).c_str());
    }
}

void note_wav_cut_short(const std::string& name, const std::optional<WavDataExtent>& cut_short) {
    if (const std::optional<WavDataExtent>& extent = cut_short) {
        std::fprintf(message_stream(),
                     "Note: %s ends early: its header promises %llu bytes of audio, the file "
                     "holds %llu\n",
                     quoted_name(name).c_str(), static_cast<unsigned long long>(extent->declared),
                     static_cast<unsigned long long>(extent->present));
    }
}

void explain_empty_file_name(const char* which) {
    std::fprintf(message_stream(), "Error: the %s file name is empty\n", which);
}
