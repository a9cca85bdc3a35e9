/* G.711 µ-law and A-law conversions. Encoding looks the top 14 bits of a sample up in a
 * 16384-entry table; decoding looks the 8-bit code up in a 256-entry table. */
#ifndef PJMEDIA_ALAW_ULAW_H
#define PJMEDIA_ALAW_ULAW_H

#include <pj/types.h>

PJ_BEGIN_DECL

/* 16384 entries, indexed by the sample's top 14 bits (sample >> 2, masked to 14 bits). */
extern const pj_uint8_t* const pjmedia_compat_linear2ulaw_table;
extern const pj_uint8_t* const pjmedia_compat_linear2alaw_table;
/* 256 entries, indexed by the code. */
extern const pj_int16_t* const pjmedia_compat_ulaw2linear_table;
extern const pj_int16_t* const pjmedia_compat_alaw2linear_table;

/* Samples outside the 16-bit range wrap, as a cast to pj_int16_t does. */
PJ_INLINE(unsigned) pjmedia_compat_g711_index(int sample) {
    return (unsigned)((((pj_int16_t)sample) >> 2) & 0x3FFF);
}

PJ_INLINE(pj_uint8_t) pjmedia_linear2ulaw(int sample) {
    return pjmedia_compat_linear2ulaw_table[pjmedia_compat_g711_index(sample)];
}

PJ_INLINE(pj_uint8_t) pjmedia_linear2alaw(int sample) {
    return pjmedia_compat_linear2alaw_table[pjmedia_compat_g711_index(sample)];
}

PJ_INLINE(pj_int16_t) pjmedia_ulaw2linear(unsigned char code) {
    return pjmedia_compat_ulaw2linear_table[code];
}

PJ_INLINE(pj_int16_t) pjmedia_alaw2linear(unsigned char code) {
    return pjmedia_compat_alaw2linear_table[code];
}

PJ_END_DECL

#endif
