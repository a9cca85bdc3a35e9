/* Media frames exchanged between ports and codecs. */
#ifndef PJMEDIA_FRAME_H
#define PJMEDIA_FRAME_H

#include <pjmedia/types.h>
#include <pj/string.h>

PJ_BEGIN_DECL

typedef enum pjmedia_frame_type {
    PJMEDIA_FRAME_TYPE_NONE,
    PJMEDIA_FRAME_TYPE_AUDIO,
    PJMEDIA_FRAME_TYPE_EXTENDED,
    PJMEDIA_FRAME_TYPE_VIDEO
} pjmedia_frame_type;

/* For audio frames, buf holds 16-bit samples and size counts bytes, so the sample count is size /
   2, as the G.711 encoder computes it. */
typedef struct pjmedia_frame {
    pjmedia_frame_type type;
    void* buf;
    pj_size_t size; /* bytes */
    pj_timestamp timestamp;
    pj_uint32_t bit_info;
} pjmedia_frame;

/* count is in samples, not bytes: count * 2 bytes are cleared. */
PJ_INLINE(void) pjmedia_zero_samples(pj_int16_t* samples, unsigned count) {
    pj_bzero(samples, count * sizeof(pj_int16_t));
}

/* count is in samples, so count * 2 bytes are copied. */
PJ_INLINE(void) pjmedia_copy_samples(pj_int16_t* dst, const pj_int16_t* src, unsigned count) {
    pj_memcpy(dst, src, count * sizeof(pj_int16_t));
}

PJ_END_DECL

#endif
