/* The KWA and KWE codecs in mediastreamer2: an encoder and a decoder filter per mode, registered
 * under the mode's encoding name ("KWA16V6", ...) by the plug-in's init function, which
 * mediastreamer2 calls when it loads libmskwcodec.so from its plug-in directory. This header
 * holds what an application may ask of the filters beyond mediastreamer2's own methods. */
#ifndef MSKWCODEC_H
#define MSKWCODEC_H

#include <mediastreamer2/msfilter.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder of a 3D mode: the head-related impulse response file (a 16-bit PCM stereo WAV file at
 * 48 kHz, left channel used), set before the graph starts. Without it the decoder takes the file
 * named by the KWCODEC_HRIR environment variable, else hrir.wav in the current directory. */
#define MS_KW_DECODER_SET_HRIR MS_FILTER_METHOD(MS_FILTER_PLUGIN_ID, 0x4b, const char*)

/* Registers every filter with the factory; mediastreamer2 calls it on loading the plug-in. */
void libmskwcodec_init(MSFactory* factory);

#ifdef __cplusplus
}
#endif

#endif
