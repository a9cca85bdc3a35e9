/* Levelled logging. PJ_LOG(level, (sender, format, ...)) writes one decorated line (time, sender
   column, thread-switch mark, message, newline) to standard output when the level is enabled. */
#ifndef PJ_LOG_H
#define PJ_LOG_H

#include <pj/types.h>
#include <stdarg.h>

PJ_BEGIN_DECL

enum pj_log_decoration {
    /* Each flag is its own bit, so a decoration value is an OR of flags: PJ_LOG_HAS_TIME |
       PJ_LOG_HAS_SENDER | PJ_LOG_HAS_NEWLINE is 16 + 64 + 128 = 208. */
    PJ_LOG_HAS_DAY_NAME = 1,
    PJ_LOG_HAS_YEAR = 2,
    PJ_LOG_HAS_MONTH = 4,
    PJ_LOG_HAS_DAY_OF_MON = 8,
    PJ_LOG_HAS_TIME = 16,
    PJ_LOG_HAS_MICRO_SEC = 32,
    PJ_LOG_HAS_SENDER = 64,
    PJ_LOG_HAS_NEWLINE = 128,
    PJ_LOG_HAS_CR = 256,
    PJ_LOG_HAS_SPACE = 512,
    PJ_LOG_HAS_COLOR = 1024,
    PJ_LOG_HAS_LEVEL_TEXT = 2048,
    PJ_LOG_HAS_THREAD_ID = 4096,
    PJ_LOG_HAS_THREAD_SWC = 8192,
    PJ_LOG_HAS_INDENT = 16384
};

/* The level must be an integer literal 1..6: it is pasted into a function name. */
#define PJ_LOG(level, arg)                                                                         \
    do {                                                                                           \
        if (level <= pj_log_get_level()) {                                                         \
            pj_log_wrapper_##level(arg);                                                           \
        }                                                                                          \
    } while (0)

/* Takes the level as an argument and an already started va_list, unlike the variadic pj_log_N
   entry points below, whose level is fixed by their name. */
PJ_DECL(void) pj_log(const char* sender, int level, const char* format, va_list marker);
/* Moves the run-time threshold that PJ_LOG tests against; a level above PJ_LOG_MAX_LEVEL cannot
   bring back levels whose wrappers were compiled to nothing. */
PJ_DECL(void) pj_log_set_level(int level);
PJ_DECL(int) pj_log_get_level(void);
PJ_DECL(void) pj_log_set_decor(unsigned decor);
PJ_DECL(unsigned) pj_log_get_decor(void);

#if PJ_LOG_MAX_LEVEL >= 1
/* The wrapper glues the function name onto the parenthesised tuple, so PJ_LOG(1, ("app", "n=%d",
   n)) becomes pj_log_1("app", "n=%d", n). */
#define pj_log_wrapper_1(arg) pj_log_1 arg
PJ_DECL(void) pj_log_1(const char* src, const char* format, ...);
#else
/* When a level is compiled out, the call and its arguments vanish, so they are never evaluated and
   PJ_LOG keeps only the level test around an empty body. */
#define pj_log_wrapper_1(arg)
#endif
#if PJ_LOG_MAX_LEVEL >= 2
#define pj_log_wrapper_2(arg) pj_log_2 arg
PJ_DECL(void) pj_log_2(const char* src, const char* format, ...);
#else
#define pj_log_wrapper_2(arg)
#endif
#if PJ_LOG_MAX_LEVEL >= 3
#define pj_log_wrapper_3(arg) pj_log_3 arg
PJ_DECL(void) pj_log_3(const char* src, const char* format, ...);
#else
#define pj_log_wrapper_3(arg)
#endif
#if PJ_LOG_MAX_LEVEL >= 4
#define pj_log_wrapper_4(arg) pj_log_4 arg
PJ_DECL(void) pj_log_4(const char* src, const char* format, ...);
#else
#define pj_log_wrapper_4(arg)
#endif
#if PJ_LOG_MAX_LEVEL >= 5
#define pj_log_wrapper_5(arg) pj_log_5 arg
PJ_DECL(void) pj_log_5(const char* src, const char* format, ...);
#else
#define pj_log_wrapper_5(arg)
#endif
#if PJ_LOG_MAX_LEVEL >= 6
/* With the default PJ_LOG_MAX_LEVEL of 5 this branch is skipped, so PJ_LOG(6, ...) compiles to an
   empty body. */
#define pj_log_wrapper_6(arg) pj_log_6 arg
PJ_DECL(void) pj_log_6(const char* src, const char* format, ...);
#else
#define pj_log_wrapper_6(arg)
#endif

PJ_END_DECL

#endif
