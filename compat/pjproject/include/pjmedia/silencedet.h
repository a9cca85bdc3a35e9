/* Silence detector: compares each frame's mean absolute level with a threshold that adapts to
 * the recent level, and reports silence only after a hang-over following speech. */
#ifndef PJMEDIA_SILENCEDET_H
#define PJMEDIA_SILENCEDET_H

#include <pj/types.h>

PJ_BEGIN_DECL

typedef struct pjmedia_silence_det pjmedia_silence_det;

/* Creates an adaptive detector in the silent state, allocated from pool. */
PJ_DECL(pj_status_t)
pjmedia_silence_det_create(pj_pool_t* pool, unsigned clock_rate, unsigned samples_per_frame,
                           pjmedia_silence_det** p_sd);

/* Feeds one frame; PJ_TRUE when the detector is (now) in the silent state. The frame's level
 * is stored in *p_level when p_level is not NULL. */
PJ_DECL(pj_bool_t)
pjmedia_silence_det_detect(pjmedia_silence_det* sd, const pj_int16_t samples[], pj_size_t count,
                           pj_int32_t* p_level);

/* Mean absolute sample value (0 for an empty frame). */
PJ_DECL(pj_int32_t) pjmedia_calc_avg_signal(const pj_int16_t samples[], pj_size_t count);

PJ_END_DECL

#endif
