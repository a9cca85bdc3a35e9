/* Build configuration of the pjlib compatibility layer: declaration macros and compiled limits.
   Values match a default 64-bit Linux build of pjlib. */
#ifndef PJ_CONFIG_H
#define PJ_CONFIG_H

#ifdef __cplusplus
#define PJ_BEGIN_DECL extern "C" {
#define PJ_END_DECL }
#else
#define PJ_BEGIN_DECL
#define PJ_END_DECL
#endif

#define PJ_DECL(type) extern type
#define PJ_DEF(type) type
#define PJ_INLINE(type) static inline type
#define PJ_DECL_DATA(type) extern type
#define PJ_DEF_DATA(type) type

/* Highest log level compiled in; also the initial run-time level. */
#ifndef PJ_LOG_MAX_LEVEL
#define PJ_LOG_MAX_LEVEL 5
#endif
/* Width of the sender column of a decorated log line (64-bit hosts). */
#define PJ_LOG_SENDER_WIDTH 22
/* Longest log line in bytes. */
#define PJ_LOG_MAX_SIZE 4000

/* Object and pool names hold at most PJ_MAX_OBJ_NAME - 1 characters. */
#define PJ_MAX_OBJ_NAME 32

#define PJ_POOL_ALIGNMENT 8

#endif
