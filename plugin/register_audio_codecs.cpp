// The registration entry points of the programs built here (`test`, kwenc, kwdec): pjmedia's
// G.711 factory and then the "qelm" factory. It is kept out of the installed plug-in library,
// since pjmedia-codec defines a function of the same name.
#include <pjmedia.h>
#include <pjmedia-codec.h>

#include "kwcodec/pjmedia_qelm.h"
#include "plugin/codec_factory.h"

pj_status_t register_program_codecs(pjmedia_endpt* endpt) {
    if (endpt == nullptr) return PJ_EINVAL;
    const pj_status_t status = pjmedia_codec_g711_init(endpt);
    if (status != PJ_SUCCESS) return status;
    return codec_factory_init(endpt, ResponseCheck::when_opened);
}

PJ_DEF(pj_status_t)
pjmedia_codec_register_audio_codecs(pjmedia_endpt* endpt, const pjmedia_audio_codec_config* c) {
    if (endpt == nullptr) return PJ_EINVAL;

    // The defaults are filled here rather than by pjmedia_audio_codec_config_default, which
    // would pull pjmedia-codec's own registration into a link against pjproject.
    pjmedia_audio_codec_config defaults;
    if (c == nullptr) {
        pj_bzero(&defaults, sizeof(defaults));
        defaults.speex.option = 0;
        defaults.speex.quality = 8;
        defaults.speex.complexity = 2;
        defaults.ilbc.mode = 30;
        defaults.passthrough.setting.ilbc_mode = 30;
        c = &defaults;
    }
    if (c->ilbc.mode != 20 && c->ilbc.mode != 30) return PJ_EINVAL;

    const pj_status_t status = pjmedia_codec_g711_init(endpt);
    if (status != PJ_SUCCESS) return status;
    return pjmedia_codec_qelm_init(endpt);
}
