/* Settings record of the pass-through codecs; only its layout is offered (no such codecs here). */
#ifndef PJMEDIA_CODEC_PASSTHROUGH_H
#define PJMEDIA_CODEC_PASSTHROUGH_H

#include <pjmedia/format.h>

PJ_BEGIN_DECL

typedef struct pjmedia_codec_passthrough_setting {
    unsigned fmt_cnt;
    pjmedia_format* fmts;
    unsigned ilbc_mode;
} pjmedia_codec_passthrough_setting;

PJ_END_DECL

#endif
