/* pjmedia's G.711 codec factory: PCMU (payload type 0) and PCMA (8) at 8000 Hz, 10 ms frames,
 * with silence suppression through the silence detector and packet-loss concealment. */
#ifndef PJMEDIA_G711_H
#define PJMEDIA_G711_H

#include <pjmedia/codec.h>

PJ_BEGIN_DECL

/* Registers the factory with the endpoint's codec manager; a second call does nothing. */
PJ_DECL(pj_status_t) pjmedia_codec_g711_init(pjmedia_endpt* endpt);

/* Unregisters the factory and releases its codecs; also the factory's destroy operation. */
PJ_DECL(pj_status_t) pjmedia_codec_g711_deinit(void);

PJ_END_DECL

#endif
