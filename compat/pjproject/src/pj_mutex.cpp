// Mutexes on top of POSIX threads. The mutex record lives in the caller's pool; destroying it
// releases the OS object but not the pool memory.
#include <pj/os.h>
#include <pj/errno.h>
#include <pj/pool.h>

#include <cstdio>
#include <pthread.h>

// The handle that callers get: the pthread mutex plus a name, allocated zeroed from the caller's
// pool.
struct pj_mutex_t {
    pthread_mutex_t mutex;
    char obj_name[PJ_MAX_OBJ_NAME];
};

namespace {

// On any failure *p_mutex stays unset, and the record already taken from the pool stays there
// until the pool is released. The attribute object is destroyed whether or not init succeeded.
pj_status_t create_mutex(pj_pool_t* pool, const char* name, int type, pj_mutex_t** p_mutex) {
    if (pool == nullptr || p_mutex == nullptr) return PJ_EINVAL;
    auto* const mutex = PJ_POOL_ZALLOC_T(pool, pj_mutex_t);
    if (mutex == nullptr) return PJ_ENOMEM;
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return PJ_STATUS_FROM_OS(rc);
    rc = pthread_mutexattr_settype(&attr, type);
    if (rc == 0) rc = pthread_mutex_init(&mutex->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return PJ_STATUS_FROM_OS(rc);
    // A null name becomes "mutex". Longer names are cut to fit obj_name.
    std::snprintf(mutex->obj_name, sizeof mutex->obj_name, "%s", name ? name : "mutex");
    *p_mutex = mutex;
    return PJ_SUCCESS;
}

} // namespace

PJ_DEF(pj_status_t) pj_mutex_create_simple(pj_pool_t* pool, const char* name, pj_mutex_t** mutex) {
    // With PTHREAD_MUTEX_NORMAL, a thread that locks it twice deadlocks, so re-entering code needs
    // the recursive variant.
    return create_mutex(pool, name, PTHREAD_MUTEX_NORMAL, mutex);
}

PJ_DEF(pj_status_t)
pj_mutex_create_recursive(pj_pool_t* pool, const char* name, pj_mutex_t** mutex) {
    return create_mutex(pool, name, PTHREAD_MUTEX_RECURSIVE, mutex);
}

PJ_DEF(pj_status_t) pj_mutex_lock(pj_mutex_t* mutex) {
    if (mutex == nullptr) return PJ_EINVAL;
    return PJ_STATUS_FROM_OS(pthread_mutex_lock(&mutex->mutex));
}

PJ_DEF(pj_status_t) pj_mutex_unlock(pj_mutex_t* mutex) {
    if (mutex == nullptr) return PJ_EINVAL;
    return PJ_STATUS_FROM_OS(pthread_mutex_unlock(&mutex->mutex));
}

PJ_DEF(pj_status_t) pj_mutex_destroy(pj_mutex_t* mutex) {
    if (mutex == nullptr) return PJ_EINVAL;
    // Under POSIX, destroying a locked mutex is undefined, so it must be unlocked first.
    return PJ_STATUS_FROM_OS(pthread_mutex_destroy(&mutex->mutex));
}
