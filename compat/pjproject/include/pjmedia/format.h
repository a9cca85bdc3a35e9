/* Media format identifiers. Only linear 16-bit PCM is used by this layer. */
#ifndef PJMEDIA_FORMAT_H
#define PJMEDIA_FORMAT_H

#include <pjmedia/types.h>

PJ_BEGIN_DECL

typedef enum pjmedia_format_id {
    PJMEDIA_FORMAT_L16 = 0,
    PJMEDIA_FORMAT_PCM = PJMEDIA_FORMAT_L16
} pjmedia_format_id;

/* Full format descriptions are not offered; the record stays incomplete. */
typedef struct pjmedia_format pjmedia_format;

PJ_END_DECL

#endif
