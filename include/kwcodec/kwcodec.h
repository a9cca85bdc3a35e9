/* The KWA and KWE codec library: fixed-rate KWA modes at 8, 16, 32 and 48 kHz (with high-quality
 * and 3D variants) and the variable-rate 8 kHz KWE mode. Every encoder and decoder is an object of
 * its own, so any number of streams of any modes can run at once, on any threads.
 *
 * Conventions: functions return KW_OK (0) or a negative kw_status; functions that produce data
 * return the count they produced (bytes or samples, never negative) instead of KW_OK. Handles are
 * opaque; a null handle or buffer, or a buffer that is too small, gives a status and writes
 * nothing. An encoder or decoder may be used by one thread at a time; different objects need no
 * locking. */
#ifndef KWCODEC_KWCODEC_H
#define KWCODEC_KWCODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kw_mode {
    KW_MODE_KWEV6 = 0,   /* 8 kHz, 40 ms, variable rate, at most 3 kbit/s */
    KW_MODE_KWAV6,       /* 8 kHz, 40 ms, 14 bytes, 2.8 kbit/s */
    KW_MODE_KWA8V6,      /* 8 kHz, 32 ms, 24 bytes, 6 kbit/s */
    KW_MODE_KWA16V6,     /* 16 kHz, 32 ms, 73 bytes, 18.25 kbit/s */
    KW_MODE_KWA32V6,     /* 32 kHz, 32 ms, 96 bytes, 24 kbit/s */
    KW_MODE_KWA48V6,     /* 48 kHz, 32 ms, 96 bytes, 24 kbit/s */
    KW_MODE_KWA16V6HQ,   /* 16 kHz, 32 ms, 129 bytes, 32.25 kbit/s */
    KW_MODE_KWA48V6HQ,   /* 48 kHz, 32 ms, 256 bytes, 64 kbit/s */
    KW_MODE_KWA48V63D,   /* as KWA48V6, decoder filters with a head-related impulse response */
    KW_MODE_KWA48V6HQ3D, /* as KWA48V6HQ, decoder filters with a head-related impulse response */
    KW_MODE_COUNT,
    /* Not modes: they stretch the type over every int, so that any number a C caller passes is
     * a value of kw_mode in C++ too and gets KW_ERR_UNKNOWN_MODE. */
    KW_MODE_INT_MIN_ = -2147483647 - 1,
    KW_MODE_INT_MAX_ = 2147483647
} kw_mode;

typedef enum kw_status {
    KW_OK = 0,
    KW_ERR_INVALID_ARGUMENT = -1, /* null handle or buffer, or an argument out of range */
    KW_ERR_UNKNOWN_MODE = -2,     /* no mode has that name, payload type or number */
    KW_ERR_BUFFER_TOO_SMALL = -3, /* the caller's buffer cannot hold a frame */
    KW_ERR_NO_MEMORY = -4,
    KW_ERR_NOT_SUPPORTED = -5,    /* an operation the mode does not offer */
    KW_ERR_HRIR_MISSING = -6,     /* the response file does not exist */
    KW_ERR_HRIR_MALFORMED = -7,   /* the response file is not a valid WAV file */
    KW_ERR_HRIR_UNSUPPORTED = -8, /* a WAV file, but not 16-bit PCM stereo at 48 kHz */
    KW_ERR_HRIR_UNREADABLE = -9,  /* the response file exists but cannot be opened or read */
    KW_ERR_HRIR_EMPTY = -10       /* the response holds no samples, or only zeros */
} kw_status;

/* A short English description of a status ("unknown mode", ...); never null. */
const char* kw_strerror(int status);

/* What a mode is. Strings are static. */
typedef struct kw_mode_info {
    const char* name;           /* encoding name, upper case: "KWA48V6HQ3D" */
    unsigned payload_type;      /* the RTP payload type it is registered with */
    unsigned sample_rate;       /* Hz */
    unsigned frame_ms;          /* frame duration */
    unsigned samples_per_frame; /* PCM samples in and out per frame */
    unsigned bytes_per_frame;   /* largest coded frame */
    unsigned bit_rate;          /* bits per second at full frames */
    unsigned frames_per_packet; /* default packetisation */
    int variable_rate;          /* KWE: frames may be held back (0 bytes) or silent (1 byte) */
    int high_quality;
    int needs_hrir; /* the decoder needs a head-related impulse response */
} kw_mode_info;

/* Looks a mode up by encoding name (whole name, any case) or by RTP payload type. */
int kw_mode_from_name(const char* name, kw_mode* mode);
int kw_mode_from_payload_type(unsigned payload_type, kw_mode* mode);
int kw_mode_get_info(kw_mode mode, kw_mode_info* info);
/* Shorthands of kw_mode_get_info; 0 for an unknown mode. */
unsigned kw_mode_sample_rate(kw_mode mode);
unsigned kw_mode_samples_per_frame(kw_mode mode);
unsigned kw_mode_bytes_per_frame(kw_mode mode);
unsigned kw_mode_bit_rate(kw_mode mode);

typedef struct kw_encoder kw_encoder;
typedef struct kw_decoder kw_decoder;

/* Creates an encoder; *encoder is null on failure. The encoder of a 3D mode needs no response. */
int kw_encoder_create(kw_mode mode, kw_encoder** encoder);
/* Creates a decoder; *decoder is null on failure. The 3D modes read their response from the left
 * channel of a 16-bit PCM stereo WAV file at 48 kHz (hrir_path); other modes ignore hrir_path,
 * which may be null. */
int kw_decoder_create(kw_mode mode, const char* hrir_path, kw_decoder** decoder);
/* As kw_decoder_create, with the response given as samples (the left channel, 16 bits). */
int kw_decoder_create_with_hrir(kw_mode mode, const int16_t* response, size_t length,
                                kw_decoder** decoder);
void kw_encoder_destroy(kw_encoder* encoder);
void kw_decoder_destroy(kw_decoder* decoder);

/* Codes one frame of samples_per_frame samples. Returns the bytes of the coded frame:
 * bytes_per_frame for a full frame, 0 for a frame that is not sent (a silent KWA frame, or a KWE
 * frame the rate control held back), 1 for the KWE silent frame. capacity must be at least
 * bytes_per_frame. */
int kw_encode(kw_encoder* encoder, const int16_t* pcm, size_t samples, uint8_t* frame,
              size_t capacity);
/* Decodes one frame as kw_encode returned it into samples_per_frame samples of pcm and returns
 * that count. capacity is the room in pcm, in samples; it must be at least samples_per_frame.
 * bytes is the frame's length:
 * - bytes_per_frame: a full frame.
 * - 1 (KWE only): the silent frame; the output is silence.
 * - 0 (frame may be NULL): a frame the encoder did not send. The output is what a receiver
 *   plays for it: in the KWA modes a frame of silence, with the decoder left as it was, so the
 *   next frame decodes as if it had followed the last one sent; in KWE the concealment of
 *   kw_conceal, as the rate control holds back frames that changed little.
 * Any other length is not parsed: the output is the previous frame's tail, then silence.
 * So a receiver passes every frame the sender produced, 0 bytes included, to kw_decode, and
 * calls kw_conceal only for frames lost on the way. No allocation, no lock.
 * Errors (nothing written): KW_ERR_INVALID_ARGUMENT for a null decoder or pcm, or a null frame
 * with bytes > 0; KW_ERR_BUFFER_TOO_SMALL when capacity is below samples_per_frame. */
int kw_decode(kw_decoder* decoder, const uint8_t* frame, size_t bytes, int16_t* pcm,
              size_t capacity);
/* Stands in for a frame that was sent but did not arrive: writes samples_per_frame samples to
 * pcm (capacity in samples, at least samples_per_frame) and returns that count. KWA modes
 * continue the spectrum of the last frames received, each partial at its level and with its
 * phase running on, fading over consecutive losses to silence by the tenth loss in a row; the
 * next frame received blends in through the overlap, and from the frame after it the output is
 * the loss-free decode again (in KWAV6 once its low-pass has settled, a few samples). KWE replays
 * the last frame received, for up to 255 losses in a row, then plays silence. Deterministic: the
 * same frames and losses give the same samples. No allocation, no lock.
 * Errors (nothing written): KW_ERR_INVALID_ARGUMENT for a null decoder or pcm;
 * KW_ERR_BUFFER_TOO_SMALL when capacity is below samples_per_frame. */
int kw_conceal(kw_decoder* decoder, int16_t* pcm, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
