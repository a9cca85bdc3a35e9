/* Basic scalar types, string/time records and library start-up of the pjlib compatibility layer. */
#ifndef PJ_TYPES_H
#define PJ_TYPES_H

#include <pj/config.h>
#include <stddef.h>

PJ_BEGIN_DECL

typedef signed char pj_int8_t;
typedef unsigned char pj_uint8_t;
typedef short pj_int16_t;
typedef unsigned short pj_uint16_t;
typedef int pj_int32_t;
typedef unsigned int pj_uint32_t;
typedef long long pj_int64_t;
typedef unsigned long long pj_uint64_t;
typedef size_t pj_size_t;
/* Signed, so a length such as pj_str_t::slen can hold a negative value; long is 64 bits on the
   64-bit Linux hosts that config.h matches. */
typedef long pj_ssize_t;
typedef pj_int64_t pj_off_t;
/* 0 (PJ_SUCCESS) means success; errors are the ranged codes of pj/errno.h, e.g. PJ_EINVAL is
   70004. */
typedef int pj_status_t;
typedef int pj_bool_t;
typedef void* pj_oshandle_t;
typedef char pj_char_t;

/* PJ_FALSE and PJ_SUCCESS share the value 0, so a status and a truth value read oppositely: 0 is
   success but false. */
enum pj_constants_ { PJ_SUCCESS = 0, PJ_TRUE = 1, PJ_FALSE = 0 };

/* A counted string; not NUL-terminated by convention. */
struct pj_str_t {
    char* ptr;
    pj_ssize_t slen;
};
typedef struct pj_str_t pj_str_t;

typedef struct pj_time_val {
    /* After pj_time_val_normalize, msec stays below 1000 in magnitude, e.g. {1, 1500} becomes {2,
       500}. */
    long sec;
    long msec;
} pj_time_val;

/* Both views share storage; u32.lo is the low half of u64 only on little-endian hosts. */
typedef union pj_timestamp {
    struct {
        pj_uint32_t lo;
        pj_uint32_t hi;
    } u32;
    pj_uint64_t u64;
} pj_timestamp;

/* void, so the inline list functions accept any node pointer without a cast. */
typedef void pj_list_type;
typedef struct pj_list pj_list;
typedef struct pj_pool_t pj_pool_t;
typedef struct pj_pool_factory pj_pool_factory;
typedef struct pj_caching_pool pj_caching_pool;
typedef struct pj_mutex_t pj_mutex_t;
typedef struct pj_ioqueue_t pj_ioqueue_t;

/* PJ_ARRAY_SIZE needs a real array; on a pointer it divides the pointer size instead. */
#define PJ_UNUSED_ARG(arg) (void)arg
#define PJ_ARRAY_SIZE(a) (sizeof(a) / sizeof(a[0]))

/* Reference-counted library start-up and shut-down. */
PJ_DECL(pj_status_t) pj_init(void);
/* Each successful pj_init needs a matching pj_shutdown; registered error-text handlers stay until
   the last one. */
PJ_DECL(void) pj_shutdown(void);

/* Carries whole seconds out of msec and lines the signs of sec and msec up (except when sec is 0).
 */
PJ_DECL(void) pj_time_val_normalize(pj_time_val* t);

/* Total milliseconds in long arithmetic: {2, 500} gives 2500. */
#define PJ_TIME_VAL_MSEC(t) ((t).sec * 1000 + (t).msec)
/* Updates t1 in place, so t1 must be an lvalue: {3, 200} minus {1, 700} leaves {2, -500}, which
   normalizes to {1, 500}. */
#define PJ_TIME_VAL_SUB(t1, t2)                                                                    \
    do {                                                                                           \
        (t1).sec -= (t2).sec;                                                                      \
        (t1).msec -= (t2).msec;                                                                    \
        pj_time_val_normalize(&(t1));                                                              \
    } while (0)
/* {1, 700} plus {0, 600} gives {1, 1300}, carried to {2, 300}. */
#define PJ_TIME_VAL_ADD(t1, t2)                                                                    \
    do {                                                                                           \
        (t1).sec += (t2).sec;                                                                      \
        (t1).msec += (t2).msec;                                                                    \
        pj_time_val_normalize(&(t1));                                                              \
    } while (0)

PJ_END_DECL

#endif
