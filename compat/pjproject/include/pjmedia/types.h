/* Basic pjmedia types. */
#ifndef PJMEDIA_TYPES_H
#define PJMEDIA_TYPES_H

#include <pjmedia/config.h>
#include <pj/types.h>

PJ_BEGIN_DECL

typedef enum pjmedia_type {
    PJMEDIA_TYPE_NONE,
    PJMEDIA_TYPE_AUDIO,
    PJMEDIA_TYPE_VIDEO,
    PJMEDIA_TYPE_TEXT,
    PJMEDIA_TYPE_APPLICATION,
    PJMEDIA_TYPE_UNKNOWN
} pjmedia_type;

/* The directions are bit flags: ENCODING_DECODING (3) is ENCODING (1) | DECODING (2), so a
   direction can be tested with a bitwise and. */
typedef enum pjmedia_dir {
    PJMEDIA_DIR_NONE = 0,
    PJMEDIA_DIR_ENCODING = 1,
    PJMEDIA_DIR_DECODING = 2,
    PJMEDIA_DIR_ENCODING_DECODING = 3
} pjmedia_dir;

/* Kept incomplete here, so callers only hold pointers to an endpoint. */
typedef struct pjmedia_endpt pjmedia_endpt;

PJ_END_DECL

#endif
