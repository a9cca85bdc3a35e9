/* Registration of the audio codecs. The layer declares pjmedia_codec_register_audio_codecs but does
   not define it: the program supplies its own definition. */
#ifndef PJMEDIA_CODEC_AUDIO_CODECS_H
#define PJMEDIA_CODEC_AUDIO_CODECS_H

#include <pjmedia/endpoint.h>
#include <pjmedia-codec/passthrough.h>

PJ_BEGIN_DECL

typedef struct pjmedia_audio_codec_config {
    struct {
        unsigned option;
        int quality;
        int complexity;
    } speex;
    struct {
        unsigned mode;
    } ilbc;
    struct {
        pjmedia_codec_passthrough_setting setting;
    } passthrough;
} pjmedia_audio_codec_config;

/* Clears the record, then speex option 0, quality 8, complexity 2, iLBC and pass-through mode 30.
 */
PJ_DECL(void) pjmedia_audio_codec_config_default(pjmedia_audio_codec_config* cfg);

PJ_DECL(pj_status_t)
pjmedia_codec_register_audio_codecs(pjmedia_endpt* endpt, const pjmedia_audio_codec_config* c);

PJ_END_DECL

#endif
