// Default settings of the audio-codec registration. The registration itself,
// pjmedia_codec_register_audio_codecs, is the program's own and is not defined here.
#include <pjmedia-codec/audio_codecs.h>

#include <pj/string.h>

PJ_DEF(void) pjmedia_audio_codec_config_default(pjmedia_audio_codec_config* cfg) {
    pj_bzero(cfg, sizeof *cfg);
    cfg->speex.option = 0;
    cfg->speex.quality = 8;
    cfg->speex.complexity = 2;
    cfg->ilbc.mode = 30;
    cfg->passthrough.setting.ilbc_mode = 30;
}
