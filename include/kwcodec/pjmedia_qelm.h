/* The KWA/KWE codecs as a pjmedia codec factory ("qelm"): registers every KWA and KWE mode with
 * the codec manager of a media endpoint, under the encoding names of kwcodec.h ("KWA48V6", ...)
 * and their payload types. An application built on pjproject calls pjmedia_codec_qelm_init after
 * creating its endpoint (and after its other codecs, so that pjmedia's own G.711 stays first). */
#ifndef KWCODEC_PJMEDIA_QELM_H
#define KWCODEC_PJMEDIA_QELM_H

#include <pjmedia.h>

PJ_BEGIN_DECL

/* Registers the factory with the endpoint's codec manager; a second call does nothing. The 3D
 * modes read hrir.wav from the current directory when a codec of theirs is opened. */
PJ_DECL(pj_status_t) pjmedia_codec_qelm_init(pjmedia_endpt* endpt);

/* Unregisters the factory and releases its memory. Destroying the endpoint does the same. */
PJ_DECL(pj_status_t) pjmedia_codec_qelm_deinit(void);

PJ_END_DECL

#endif
