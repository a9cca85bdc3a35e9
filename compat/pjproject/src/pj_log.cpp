// Levelled logging with pjlib's default decoration: "HH:MM:SS.mmm", the sender right-aligned in a
// 22-character column, a '!' when the logging thread changed since the last line, the message and
// a newline. Lines go to standard output through printf, unflushed, like the program's own output.
#include <pj/log.h>

#include "pj_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>

namespace {

struct LogState {
    int level = PJ_LOG_MAX_LEVEL;
    unsigned decor = PJ_LOG_HAS_TIME | PJ_LOG_HAS_MICRO_SEC | PJ_LOG_HAS_SENDER |
                     PJ_LOG_HAS_NEWLINE | PJ_LOG_HAS_SPACE | PJ_LOG_HAS_THREAD_SWC |
                     PJ_LOG_HAS_INDENT;
    bool has_last_thread = false;
    pthread_t last_thread{};
};

LogState log_state;

// Appends formatted text at line[used], never beyond capacity - 1; returns the new length.
std::size_t append(char* line, std::size_t used, std::size_t capacity, const char* format, ...) {
    if (used + 1 >= capacity) return used;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line + used, capacity - used, format, args);
    va_end(args);
    if (written < 0) return used;
    const std::size_t end = used + static_cast<std::size_t>(written);
    return end < capacity ? end : capacity - 1;
}

std::size_t append_time(char* line, std::size_t used, std::size_t capacity) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    return append(line, used, capacity, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_usec / 1000));
}

// A thread-switch mark is due when another thread logged the previous line (or none did yet).
char thread_switch_mark() {
    const pthread_t self = pthread_self();
    const bool switched = !log_state.has_last_thread || !pthread_equal(self, log_state.last_thread);
    log_state.has_last_thread = true;
    log_state.last_thread = self;
    return switched ? '!' : ' ';
}

} // namespace

PJ_DEF(void) pj_log(const char* sender, int level, const char* format, va_list marker) {
    if (level > log_state.level) return;
    char line[PJ_LOG_MAX_SIZE];
    constexpr std::size_t capacity = sizeof line;
    std::size_t used = 0;
    const unsigned decor = log_state.decor;
    if (decor & PJ_LOG_HAS_TIME) {
        used = append_time(line, used, capacity);
        if (decor & PJ_LOG_HAS_SENDER) used = append(line, used, capacity, " ");
    }
    if (decor & PJ_LOG_HAS_SENDER) {
        const char* name = sender ? sender : "";
        used =
            append(line, used, capacity, "%*.*s", PJ_LOG_SENDER_WIDTH, PJ_LOG_SENDER_WIDTH, name);
    }
    if (decor & PJ_LOG_HAS_SPACE) used = append(line, used, capacity, " ");
    if (decor & PJ_LOG_HAS_THREAD_SWC)
        used = append(line, used, capacity, "%c", thread_switch_mark());
    if (used + 1 < capacity) {
        va_list args;
        va_copy(args, marker);
        const int written = std::vsnprintf(line + used, capacity - used, format, args);
        va_end(args);
        if (written > 0) used = std::min(used + static_cast<std::size_t>(written), capacity - 1);
    }
    if (decor & PJ_LOG_HAS_NEWLINE) {
        // The newline always survives: a message that filled the line loses its last character.
        if (used + 1 >= capacity) used = capacity - 2;
        line[used++] = '\n';
    }
    line[used] = '\0';
    std::printf("%s", line);
}

PJ_DEF(void) pj_log_set_level(int level) {
    log_state.level = level;
}

PJ_DEF(int) pj_log_get_level(void) {
    return log_state.level;
}

PJ_DEF(void) pj_log_set_decor(unsigned decor) {
    log_state.decor = decor;
}

PJ_DEF(unsigned) pj_log_get_decor(void) {
    return log_state.decor;
}

#define PJCOMPAT_DEFINE_LOG_LEVEL(n)                                                               \
    PJ_DEF(void) pj_log_##n(const char* src, const char* format, ...) {                            \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        pj_log(src, n, format, args);                                                              \
        va_end(args);                                                                              \
    }

PJCOMPAT_DEFINE_LOG_LEVEL(1)
PJCOMPAT_DEFINE_LOG_LEVEL(2)
PJCOMPAT_DEFINE_LOG_LEVEL(3)
PJCOMPAT_DEFINE_LOG_LEVEL(4)
PJCOMPAT_DEFINE_LOG_LEVEL(5)
#if PJ_LOG_MAX_LEVEL >= 6
PJCOMPAT_DEFINE_LOG_LEVEL(6)
#endif

namespace pjcompat {

void log_mark_current_thread() {
    log_state.has_last_thread = true;
    log_state.last_thread = pthread_self();
}

} // namespace pjcompat
