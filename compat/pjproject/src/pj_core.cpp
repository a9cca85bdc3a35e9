// Library start-up and shut-down, time arithmetic, the tick count and random numbers.
// pj_init is reference-counted; the last pj_shutdown clears the registered status-text handlers.
#include <pj/os.h>
#include <pj/rand.h>
#include <pj/types.h>

#include "pj_internal.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {
int init_count = 0;
}

PJ_DEF(pj_status_t) pj_init(void) {
    if (init_count++ == 0) pjcompat::log_mark_current_thread();
    return PJ_SUCCESS;
}

PJ_DEF(void) pj_shutdown(void) {
    if (init_count == 0) return;
    if (--init_count == 0) pjcompat::clear_error_handlers();
}

PJ_DEF(void) pj_time_val_normalize(pj_time_val* t) {
    if (t->msec >= 1000) {
        t->sec += t->msec / 1000;
        t->msec %= 1000;
    } else {
        while (t->msec <= -1000) {
            --t->sec;
            t->msec += 1000;
        }
    }
    // A zero seconds part keeps a negative msec: only non-zero seconds are lined up with msec.
    if (t->sec >= 1 && t->msec < 0) {
        --t->sec;
        t->msec += 1000;
    } else if (t->sec < 0 && t->msec > 0) {
        ++t->sec;
        t->msec -= 1000;
    }
}

PJ_DEF(pj_status_t) pj_gettickcount(pj_time_val* tv) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return pjcompat::status_from_errno(errno);
    tv->sec = static_cast<long>(now.tv_sec);
    tv->msec = static_cast<long>(now.tv_nsec / 1000000);
    return PJ_SUCCESS;
}

PJ_DEF(void) pj_srand(unsigned int seed) {
    std::srand(seed);
}

// glibc's RAND_MAX is 2^31 - 1, so one rand() call already yields a non-negative 31-bit value.
PJ_DEF(int) pj_rand(void) {
    return std::rand();
}
