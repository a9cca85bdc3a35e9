/* Operating-system services of the compatibility layer: mutexes and the monotonic tick count. */
#ifndef PJ_OS_H
#define PJ_OS_H

#include <pj/types.h>

PJ_BEGIN_DECL

/* A non-recursive mutex allocated from the pool; locking it twice from one thread deadlocks. */
PJ_DECL(pj_status_t) pj_mutex_create_simple(pj_pool_t* pool, const char* name, pj_mutex_t** mutex);
PJ_DECL(pj_status_t)
pj_mutex_create_recursive(pj_pool_t* pool, const char* name, pj_mutex_t** mutex);
PJ_DECL(pj_status_t) pj_mutex_lock(pj_mutex_t* mutex);
PJ_DECL(pj_status_t) pj_mutex_unlock(pj_mutex_t* mutex);
PJ_DECL(pj_status_t) pj_mutex_destroy(pj_mutex_t* mutex);

/* Monotonic clock as whole seconds plus milliseconds (0..999); the origin is unspecified. */
PJ_DECL(pj_status_t) pj_gettickcount(pj_time_val* tv);

PJ_END_DECL

#endif
