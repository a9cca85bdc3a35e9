// The media endpoint: a pool of its own and the codec manager. No I/O queue or worker threads are
// started; the worker count is only checked.
#include <pjmedia/endpoint.h>

#include "pjmedia_internal.h"

#include <pj/errno.h>

namespace {
constexpr unsigned max_worker_threads = 16;
}

struct pjmedia_endpt {
    pj_pool_factory* pool_factory;
    pj_pool_t* pool;
    pjmedia_codec_mgr* codec_mgr;
};

PJ_DEF(pj_status_t)
pjmedia_endpt_create(pj_pool_factory* pf, pj_ioqueue_t* ioqueue, unsigned worker_cnt,
                     pjmedia_endpt** p_endpt) {
    PJ_UNUSED_ARG(ioqueue);
    // The texts are registered first, so that even a failed creation can be reported by name.
    pj_register_strerror(PJMEDIA_ERRNO_START, PJ_ERRNO_SPACE_SIZE, &pjmedia_strerror);
    if (pf == nullptr || p_endpt == nullptr || worker_cnt > max_worker_threads) return PJ_EINVAL;

    pj_pool_t* const pool =
        pj_pool_create(pf, "med-ept", PJMEDIA_POOL_LEN_ENDPT, PJMEDIA_POOL_INC_ENDPT, nullptr);
    if (pool == nullptr) return PJ_ENOMEM;
    auto* const endpt = PJ_POOL_ZALLOC_T(pool, pjmedia_endpt);
    if (endpt == nullptr) {
        pj_pool_release(pool);
        return PJ_ENOMEM;
    }
    endpt->pool_factory = pf;
    endpt->pool = pool;
    const pj_status_t status = pjcompat::codec_mgr_create(pf, &endpt->codec_mgr);
    if (status != PJ_SUCCESS) {
        pj_pool_release(pool);
        return status;
    }
    *p_endpt = endpt;
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t) pjmedia_endpt_destroy(pjmedia_endpt* endpt) {
    if (endpt == nullptr) return PJ_EINVAL;
    pjcompat::codec_mgr_destroy(endpt->codec_mgr);
    endpt->codec_mgr = nullptr;
    pj_pool_release(endpt->pool);
    return PJ_SUCCESS;
}

PJ_DEF(pj_pool_t*)
pjmedia_endpt_create_pool(pjmedia_endpt* endpt, const char* name, pj_size_t initial,
                          pj_size_t increment) {
    if (endpt == nullptr) return nullptr;
    return pj_pool_create(endpt->pool_factory, name, initial, increment, nullptr);
}

PJ_DEF(pjmedia_codec_mgr*) pjmedia_endpt_get_codec_mgr(pjmedia_endpt* endpt) {
    return endpt ? endpt->codec_mgr : nullptr;
}
