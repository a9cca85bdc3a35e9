// Status texts. pjlib's own codes have fixed texts ending in their symbolic name, OS codes use
// strerror(), and the ranges above pjlib are served by handlers registered at run time.
#include <pj/errno.h>

#include "pj_internal.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// One fixed text per pjlib status. pjlib_text searches the table linearly, so entry order does not
// matter, and a pjlib-range code without an entry falls back to a numbered text.
struct StatusText {
    pj_status_t code;
    const char* text;
};

constexpr std::array pjlib_texts{
    StatusText{PJ_EUNKNOWN, "Unknown Error (PJ_EUNKNOWN)"},
    StatusText{PJ_EPENDING, "Pending operation (PJ_EPENDING)"},
    StatusText{PJ_ETOOMANYCONN, "Too many connecting sockets (PJ_ETOOMANYCONN)"},
    StatusText{PJ_EINVAL, "Invalid value or argument (PJ_EINVAL)"},
    StatusText{PJ_ENAMETOOLONG, "Name too long (PJ_ENAMETOOLONG)"},
    StatusText{PJ_ENOTFOUND, "Not found (PJ_ENOTFOUND)"},
    StatusText{PJ_ENOMEM, "Not enough memory (PJ_ENOMEM)"},
    StatusText{PJ_EBUG, "BUG DETECTED! (PJ_EBUG)"},
    StatusText{PJ_ETIMEDOUT, "Operation timed out (PJ_ETIMEDOUT)"},
    StatusText{PJ_ETOOMANY, "Too many objects of the specified type (PJ_ETOOMANY)"},
    StatusText{PJ_EBUSY, "Object is busy (PJ_EBUSY)"},
    StatusText{PJ_ENOTSUP, "Option/operation is not supported (PJ_ENOTSUP)"},
    StatusText{PJ_EINVALIDOP, "Invalid operation (PJ_EINVALIDOP)"},
    StatusText{PJ_ECANCELLED, "Operation cancelled (PJ_ECANCELLED)"},
    StatusText{PJ_EEXISTS, "Object already exists (PJ_EEXISTS)"},
    StatusText{PJ_EEOF, "End of file (PJ_EEOF)"},
    StatusText{PJ_ETOOBIG, "Size is too big (PJ_ETOOBIG)"},
    StatusText{PJ_ERESOLVE, "gethostbyname() has returned error (PJ_ERESOLVE)"},
    StatusText{PJ_ETOOSMALL, "Size is too short (PJ_ETOOSMALL)"},
    StatusText{PJ_EIGNORED, "Ignored (PJ_EIGNORED)"},
    StatusText{PJ_EIPV6NOTSUP, "IPv6 is not supported (PJ_EIPV6NOTSUP)"},
    StatusText{PJ_EAFNOTSUP, "Unsupported address family (PJ_EAFNOTSUP)"},
    StatusText{PJ_EGONE, "Object no longer exists (PJ_EGONE)"},
    StatusText{PJ_ESOCKETSTOP, "Socket is in bad state (PJ_ESOCKETSTOP)"},
    StatusText{PJ_ETRYAGAIN, "Try again (PJ_ETRYAGAIN)"},
};

// A registered status range [begin, end) and the callback that writes texts for it. pj_strerror
// takes the first live entry whose range holds the code.
struct ErrorHandler {
    pj_status_t begin = 0;
    pj_status_t end = 0; // one past the last code
    pj_error_callback text = nullptr;
};

// Only the first handler_count slots are live. An eleventh registration gets PJ_ETOOMANY, and
// clear_error_handlers resets both the slots and the count.
constexpr std::size_t max_handlers = 10;
std::array<ErrorHandler, max_handlers> handlers{};
std::size_t handler_count = 0;

// snprintf into buf, returning the stored length (the text is cut to size - 1 characters).
pj_str_t format_into(char* buf, pj_size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text needs, not what it stored, so the length is
    // clamped next. With size 8 and a 12-character text, wanted is 12 and the returned slen is 7.
    // Callers must pass size of at least 1.
    const int wanted = std::vsnprintf(buf, size, format, args);
    va_end(args);
    pj_ssize_t length = wanted < 0 ? 0 : wanted;
    if (length >= static_cast<pj_ssize_t>(size)) length = static_cast<pj_ssize_t>(size) - 1;
    // A formatting error yields an empty string of length 0.
    if (wanted < 0) buf[0] = '\0';
    return pj_str_t{buf, length};
}

// Unlisted pjlib codes print as their decimal number after "Unknown pjlib error".
pj_str_t pjlib_text(pj_status_t code, char* buf, pj_size_t size) {
    for (const StatusText& entry : pjlib_texts)
        if (entry.code == code) return format_into(buf, size, "%s", entry.text);
    return format_into(buf, size, "Unknown pjlib error %d", code);
}

pj_str_t os_text(pj_status_t code, char* buf, pj_size_t size) {
    char scratch[PJ_ERR_MSG_SIZE * 2];
    // The OS error number is the status minus PJ_ERRNO_START_SYS, which undoes status_from_errno.
    // This form of strerror_r returns the text pointer, and that pointer may be a static string
    // rather than scratch. scratch is twice the usual message size, so format_into does the
    // cutting to the caller's buffer.
    const char* text = strerror_r(code - PJ_ERRNO_START_SYS, scratch, sizeof scratch);
    return format_into(buf, size, "%s", text);
}

} // namespace

// A null buffer or zero size returns an empty string and writes nothing. Codes are classified in
// ascending ranges: success, below pjlib, pjlib, OS, then the registered user ranges. Each test
// relies on the earlier ones having ruled out lower codes.
PJ_DEF(pj_str_t) pj_strerror(pj_status_t statcode, char* buf, pj_size_t bufsize) {
    if (buf == nullptr || bufsize == 0) return pj_str_t{buf, 0};
    if (statcode == PJ_SUCCESS) return format_into(buf, bufsize, "Success");
    if (statcode < PJ_ERRNO_START_STATUS)
        return format_into(buf, bufsize, "Unknown error %d", statcode);
    if (statcode < PJ_ERRNO_START_SYS) return pjlib_text(statcode, buf, bufsize);
    if (statcode < PJ_ERRNO_START_USER) return os_text(statcode, buf, bufsize);
    // pj_register_strerror refuses overlapping ranges, so at most one handler can match.
    for (std::size_t i = 0; i < handler_count; ++i) {
        const ErrorHandler& handler = handlers[i];
        if (statcode >= handler.begin && statcode < handler.end) {
            pj_str_t text = handler.text(statcode, buf, bufsize);
            // A handler reports its length; keep it within the buffer and NUL-terminated.
            if (text.slen < 0) text.slen = 0;
            if (text.slen >= static_cast<pj_ssize_t>(bufsize))
                text.slen = static_cast<pj_ssize_t>(bufsize) - 1;
            // slen was clamped to bufsize - 1 first, so this terminator stays inside buf even when
            // the handler reported too much or did not terminate.
            buf[text.slen] = '\0';
            return pj_str_t{buf, text.slen};
        }
    }
    // A user-range code that no registered handler covers.
    return format_into(buf, bufsize, "Unknown error %d", statcode);
}

// Only codes at or above PJ_ERRNO_START_USER can be claimed, as [start, start + space). Repeating
// exactly the same range with the same callback succeeds without a new slot. Any other overlap
// gets PJ_EEXISTS, such as [start, start + 100) registered after [start + 50, start + 150).
PJ_DEF(pj_status_t)
pj_register_strerror(pj_status_t start, pj_status_t space, pj_error_callback f) {
    if (start < PJ_ERRNO_START_USER || space <= 0 || f == nullptr) return PJ_EINVAL;
    const pj_status_t end = start + space;
    for (std::size_t i = 0; i < handler_count; ++i) {
        const ErrorHandler& handler = handlers[i];
        if (handler.begin == start && handler.end == end && handler.text == f) return PJ_SUCCESS;
        // Two half-open ranges overlap when each begins before the other ends.
        if (start < handler.end && handler.begin < end) return PJ_EEXISTS;
    }
    if (handler_count == handlers.size()) return PJ_ETOOMANY;
    handlers[handler_count++] = ErrorHandler{start, end, f};
    return PJ_SUCCESS;
}

// Reads errno as it is now, so it must be called before anything else can change errno.
PJ_DEF(pj_status_t) pj_get_os_error(void) {
    return PJ_STATUS_FROM_OS(errno);
}

namespace pjcompat {

void clear_error_handlers() {
    handlers = {};
    handler_count = 0;
}

// An errno of 0 means the failing call set nothing. It becomes -1 rather than PJ_SUCCESS, so the
// caller still sees a failure.
pj_status_t status_from_errno(int error) {
    return error == 0 ? -1 : error + PJ_ERRNO_START_SYS;
}

} // namespace pjcompat
