/* Packet-loss concealment: a received frame is saved into the history (and handed back 5 ms
 * late); a lost frame is synthesised from that history by pitch-period repetition. */
#ifndef PJMEDIA_PLC_H
#define PJMEDIA_PLC_H

#include <pj/types.h>

PJ_BEGIN_DECL

typedef struct pjmedia_plc pjmedia_plc;

/* options must be 0. Everything is allocated from pool. */
PJ_DECL(pj_status_t)
pjmedia_plc_create(pj_pool_t* pool, unsigned clock_rate, unsigned samples_per_frame,
                   unsigned options, pjmedia_plc** p_plc);

/* Saves a received frame of samples_per_frame samples and rewrites it in place with the signal
 * delayed by 5 ms of the clock rate (at most one frame). */
PJ_DECL(pj_status_t) pjmedia_plc_save(pjmedia_plc* plc, pj_int16_t* frame);

/* Writes samples_per_frame synthetic samples for a lost frame. */
PJ_DECL(pj_status_t) pjmedia_plc_generate(pjmedia_plc* plc, pj_int16_t* frame);

PJ_END_DECL

#endif
