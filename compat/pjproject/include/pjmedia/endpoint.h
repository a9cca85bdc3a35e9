/* The media endpoint: owner of the pool factory reference and of the codec manager. */
#ifndef PJMEDIA_ENDPOINT_H
#define PJMEDIA_ENDPOINT_H

#include <pjmedia/codec.h>
#include <pjmedia/types.h>
#include <pj/pool.h>

PJ_BEGIN_DECL

/* Registers the pjmedia status texts, then creates an endpoint with an empty codec manager.
   No I/O queue or worker thread is started; worker_cnt above 16 is refused with PJ_EINVAL. */
PJ_DECL(pj_status_t)
pjmedia_endpt_create(pj_pool_factory* pf, pj_ioqueue_t* ioqueue, unsigned worker_cnt,
                     pjmedia_endpt** p_endpt);
/* Destroys the codec manager (calling every factory's destroy, in registration order). */
PJ_DECL(pj_status_t) pjmedia_endpt_destroy(pjmedia_endpt* endpt);
PJ_DECL(pj_pool_t*)
pjmedia_endpt_create_pool(pjmedia_endpt* endpt, const char* name, pj_size_t initial,
                          pj_size_t increment);
PJ_DECL(pjmedia_codec_mgr*) pjmedia_endpt_get_codec_mgr(pjmedia_endpt* endpt);

PJ_END_DECL

#endif
