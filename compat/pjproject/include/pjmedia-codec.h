/* Umbrella header of the codec registration part of the compatibility layer. */
#ifndef PJMEDIA_CODEC_H_UMBRELLA
#define PJMEDIA_CODEC_H_UMBRELLA

#include <pjmedia-codec/audio_codecs.h>
#include <pjmedia-codec/passthrough.h>

#endif
