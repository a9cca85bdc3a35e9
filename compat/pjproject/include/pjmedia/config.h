/* Compiled constants of the pjmedia compatibility layer (default pjmedia configuration). */
#ifndef PJMEDIA_CONFIG_H
#define PJMEDIA_CONFIG_H

#include <pj/config.h>

#define PJMEDIA_POOL_LEN_ENDPT 8000
#define PJMEDIA_POOL_INC_ENDPT 4000

/* Longest silence (ms) the G.711 encoder suppresses before it sends a frame anyway; -1 disables. */
#define PJMEDIA_CODEC_MAX_SILENCE_PERIOD 5000
#define PJMEDIA_CODEC_MAX_FMTP_CNT 16

#define PJMEDIA_SILENCE_DET_THRESHOLD 20
#define PJMEDIA_SILENCE_DET_MIN_THRESHOLD 20
#define PJMEDIA_SILENCE_DET_MAX_THRESHOLD 0x10000

#define PJMEDIA_WSOLA_IMP_NULL 0
#define PJMEDIA_WSOLA_IMP_WSOLA 1
#define PJMEDIA_WSOLA_IMP_WSOLA_LITE 2
#define PJMEDIA_WSOLA_IMP PJMEDIA_WSOLA_IMP_WSOLA
#define PJMEDIA_WSOLA_MAX_EXPAND_MSEC 80
#define PJMEDIA_WSOLA_TEMPLATE_LENGTH_MSEC 5
#define PJMEDIA_WSOLA_DELAY_MSEC 5
#define PJMEDIA_WSOLA_PLC_NO_FADING 0

/* Default buffer of the WAV file ports, in bytes. */
#define PJMEDIA_FILE_PORT_BUFSIZE 4000

#endif
