/* The KWA and KWE codec library: fixed-rate KWA modes at 8, 16, 32 and 48 kHz (with high-quality
 * and 3D variants) and the variable-rate 8 kHz KWE mode. Every encoder and decoder is an object of
 * its own, so any number of streams of any modes can run at once, on any threads.
 *
 * Conventions
 * - Status: functions return KW_OK (0) or a negative kw_status; functions that produce data
 *   return the count they produced instead of KW_OK (bytes or samples, never negative on
 *   success). kw_strerror() describes a status.
 * - Sizes: every size, count and capacity is a size_t and says its unit: bytes for coded frames
 *   and memory blocks, samples for PCM (one sample is one int16_t or one float: the audio is
 *   mono). Counts that are returned together with a status are int; they never exceed
 *   KW_MAX_FRAME_BYTES or KW_MAX_FRAME_SAMPLES.
 * - Arguments: a null handle or buffer, or a buffer that is too small, gives a status and writes
 *   nothing.
 * - Threads: an encoder or decoder may be used by one thread at a time; different objects need
 *   no locking, whatever their modes. The mode queries may be called from any thread.
 * - Memory: objects are made by kw_*_create (one heap block each) or by kw_*_init in memory the
 *   caller provides (kw_*_size bytes, aligned to KW_ALIGNMENT). Nothing else allocates: encoding,
 *   decoding, concealing, resetting and the queries never touch the heap.
 * - FFTW: the library computes its transforms with FFTW (double precision) and shares one plan
 *   per transform length among all its objects; see "Sharing FFTW with the host" below. */
#ifndef KWCODEC_KWCODEC_H
#define KWCODEC_KWCODEC_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; kw_version_string() gives the library's. */
#define KWCODEC_VERSION_MAJOR 1
#define KWCODEC_VERSION_MINOR 0
#define KWCODEC_VERSION_PATCH 0

/* The largest coded frame of any mode, in bytes: a frame buffer of this size serves every mode. */
#define KW_MAX_FRAME_BYTES 256
/* The most samples of any mode's frame: a PCM buffer of this size serves every mode. */
#define KW_MAX_FRAME_SAMPLES 1536
/* The alignment, in bytes, of the memory given to kw_encoder_init and kw_decoder_init. */
#define KW_ALIGNMENT 64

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
    KW_ERR_BUFFER_TOO_SMALL = -3, /* the caller's buffer or memory block is too small */
    KW_ERR_NO_MEMORY = -4,
    KW_ERR_NOT_SUPPORTED = -5,    /* an operation the mode does not offer */
    KW_ERR_HRIR_MISSING = -6,     /* the response file does not exist */
    KW_ERR_HRIR_MALFORMED = -7,   /* the response file is not a valid WAV file */
    KW_ERR_HRIR_UNSUPPORTED = -8, /* a WAV file, but not 16-bit PCM stereo at 48 kHz */
    KW_ERR_HRIR_UNREADABLE = -9,  /* the response file exists but cannot be opened or read */
    KW_ERR_HRIR_EMPTY = -10,      /* the response holds no samples, or only zeros */
    KW_ERR_IN_USE = -11,          /* the FFT plans are still used by an encoder or decoder */
    KW_ERR_FRAME_LENGTH = -12     /* a coded frame of a length its mode never sends */
} kw_status;

/* A short English description of a status ("unknown mode", ...); never null, static. */
const char* kw_strerror(int status);

/* The library's version, "MAJOR.MINOR.PATCH" (static). It equals the KWCODEC_VERSION_* macros of
 * the header the library was built with. */
const char* kw_version_string(void);

/* ---- Modes ------------------------------------------------------------------------------------
 * All mode queries are pure lookups in a constant table: any thread, no allocation. */

/* What a mode is. Strings are static. */
typedef struct kw_mode_info {
    const char* name;         /* encoding name, upper case: "KWA48V6HQ3D" */
    unsigned payload_type;    /* the RTP payload type it is registered with */
    unsigned sample_rate;     /* Hz */
    unsigned frame_ms;        /* frame duration in milliseconds */
    size_t samples_per_frame; /* samples in and out per frame */
    size_t bytes_per_frame;   /* bytes of the largest coded frame */
    unsigned bit_rate;        /* bits per second at full frames */
    size_t frames_per_packet; /* frames per RTP packet by default */
    int variable_rate;        /* KWE: frames may be held back (0 bytes) or silent (1 byte) */
    int high_quality;         /* a high-quality variant: more peaks, energy words, short overlap */
    int needs_hrir;           /* the decoder needs a head-related impulse response */
    /* The algorithmic delay in samples: input sample n (counting from the first sample given to
     * a new or reset encoder) comes out as sample n + delay_samples of the decoded stream
     * (counting from the first sample of a new or reset decoder). The 3D modes add the delay
     * of their own response to it. */
    size_t delay_samples;
} kw_mode_info;

/* The coded frames a received payload of bytes bytes holds for the mode: *frames of *frame_bytes
 * bytes each, from its start. A KWE payload of one byte is its silent frame; otherwise a payload
 * holds bytes / bytes_per_frame whole frames, and bytes past the last whole frame are no frame.
 * KW_OK, KW_ERR_UNKNOWN_MODE, or KW_ERR_INVALID_ARGUMENT for a null frames or frame_bytes. */
int kw_payload_frames(kw_mode mode, size_t bytes, size_t* frames, size_t* frame_bytes);

/* Looks a mode up by encoding name (whole name, any case) or by RTP payload type. KW_OK, or
 * KW_ERR_UNKNOWN_MODE; KW_ERR_INVALID_ARGUMENT for a null name or mode. */
int kw_mode_from_name(const char* name, kw_mode* mode);
int kw_mode_from_payload_type(unsigned payload_type, kw_mode* mode);
/* Fills *info. KW_OK, KW_ERR_UNKNOWN_MODE, or KW_ERR_INVALID_ARGUMENT for a null info. */
int kw_mode_get_info(kw_mode mode, kw_mode_info* info);
/* Shorthands of kw_mode_get_info; 0 for an unknown mode. */
unsigned kw_mode_sample_rate(kw_mode mode);     /* Hz */
size_t kw_mode_samples_per_frame(kw_mode mode); /* samples */
size_t kw_mode_bytes_per_frame(kw_mode mode);   /* bytes */
unsigned kw_mode_bit_rate(kw_mode mode);        /* bits per second */
size_t kw_mode_delay(kw_mode mode);             /* samples, as kw_mode_info.delay_samples */

/* ---- Objects ----------------------------------------------------------------------------------
 * An encoder or a decoder of one mode. Each holds its whole state in one block of memory: made by
 * kw_*_create on the heap, or by kw_*_init in the caller's block. Creating or initialising one
 * takes a process-wide lock briefly (the FFT plans, see below); the first object of a transform
 * length plans it. Nothing else about an object touches other objects. */

typedef struct kw_encoder kw_encoder;
typedef struct kw_decoder kw_decoder;

/* Creates an encoder on the heap (one allocation). KW_OK, KW_ERR_INVALID_ARGUMENT (null
 * encoder), KW_ERR_UNKNOWN_MODE or KW_ERR_NO_MEMORY; *encoder is null on failure. The encoder of
 * a 3D mode needs no response. Free it with kw_encoder_destroy. */
int kw_encoder_create(kw_mode mode, kw_encoder** encoder);
/* Creates a decoder on the heap (one allocation); *decoder is null on failure. The 3D modes read
 * their response from the left channel of a 16-bit PCM stereo WAV file at 48 kHz (hrir_path;
 * null gives KW_ERR_INVALID_ARGUMENT), of which the first 1536 samples count; the file is read
 * once, here, and not kept open. Other modes ignore hrir_path, which may be null. KW_OK,
 * KW_ERR_INVALID_ARGUMENT, KW_ERR_UNKNOWN_MODE, KW_ERR_NO_MEMORY or a KW_ERR_HRIR_* status. */
int kw_decoder_create(kw_mode mode, const char* hrir_path, kw_decoder** decoder);
/* As kw_decoder_create, with the response given as length samples (the left channel, 16 bits);
 * response may be null when length is 0. Other modes ignore the response. */
int kw_decoder_create_with_hrir(kw_mode mode, const int16_t* response, size_t length,
                                kw_decoder** decoder);
/* Releases an object and frees its block; null is ignored. Given an object of kw_*_init, it does
 * what kw_*_deinit does and frees nothing. The handle is invalid afterwards. */
void kw_encoder_destroy(kw_encoder* encoder);
void kw_decoder_destroy(kw_decoder* decoder);

/* The bytes of memory an object of the mode needs for kw_*_init (a multiple of KW_ALIGNMENT); 0
 * for an unknown mode. A 3D decoder's size includes its response. */
size_t kw_encoder_size(kw_mode mode);
size_t kw_decoder_size(kw_mode mode);
/* Makes an object in the caller's memory: memory must be aligned to KW_ALIGNMENT and bytes at
 * least kw_*_size(mode). The object works exactly as a created one and allocates nothing; the
 * memory stays the caller's: release the object with kw_*_deinit before freeing, reusing or
 * moving the memory (an object must not be copied or moved). KW_OK, KW_ERR_INVALID_ARGUMENT
 * (null or misaligned memory, null handle pointer), KW_ERR_BUFFER_TOO_SMALL or
 * KW_ERR_UNKNOWN_MODE; *encoder or *decoder is null on failure, and is memory cast on success.
 *
 * The 3D decoder's response lives in the block too: kw_decoder_init reads the WAV file at
 * hrir_path (stdio may allocate while the file is open; nothing stays allocated) and
 * kw_decoder_init_with_hrir takes samples; both turn the response into its spectrum inside the
 * block, so the file or the samples are not needed afterwards. Other statuses as for
 * kw_decoder_create. */
int kw_encoder_init(kw_mode mode, void* memory, size_t bytes, kw_encoder** encoder);
int kw_decoder_init(kw_mode mode, const char* hrir_path, void* memory, size_t bytes,
                    kw_decoder** decoder);
int kw_decoder_init_with_hrir(kw_mode mode, const int16_t* response, size_t length, void* memory,
                              size_t bytes, kw_decoder** decoder);
/* Releases whatever an object holds (its share of the FFT plans) without freeing its memory,
 * which stays the caller's. A second call, or null, does nothing; the object cannot be used
 * afterwards except by kw_*_destroy, which then frees a created object's block. */
void kw_encoder_deinit(kw_encoder* encoder);
void kw_decoder_deinit(kw_decoder* decoder);

/* Restarts a stream: the object afterwards codes exactly as a new one of its mode would (a 3D
 * decoder keeps its response). No allocation, no file access. KW_OK, or KW_ERR_INVALID_ARGUMENT
 * for a null or released object. */
int kw_encoder_reset(kw_encoder* encoder);
int kw_decoder_reset(kw_decoder* decoder);

/* The mode an object was made for. KW_OK, or KW_ERR_INVALID_ARGUMENT (null or released object,
 * null mode). */
int kw_encoder_mode(const kw_encoder* encoder, kw_mode* mode);
int kw_decoder_mode(const kw_decoder* decoder, kw_mode* mode);

/* ---- Frames -----------------------------------------------------------------------------------
 * One frame per call; no allocation, no lock. */

/* Codes one frame: pcm holds samples samples, which must be the mode's samples_per_frame; frame
 * receives the coded frame and capacity (bytes) must be at least the mode's bytes_per_frame.
 * Returns the bytes of the coded frame: bytes_per_frame for a full frame, 0 for a frame that is
 * not sent (a silent KWA frame, or a KWE frame the rate control held back), 1 for the KWE silent
 * frame. KW_ERR_INVALID_ARGUMENT (null argument, wrong sample count) or KW_ERR_BUFFER_TOO_SMALL
 * otherwise. */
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
 * So a receiver passes every frame the sender produced, 0 bytes included, to kw_decode, and
 * calls kw_conceal only for frames lost on the way. No allocation, no lock.
 * Errors (nothing written, the decoder left as it was): KW_ERR_INVALID_ARGUMENT for a null
 * decoder or pcm, or a null frame with bytes > 0; KW_ERR_BUFFER_TOO_SMALL when capacity is below
 * samples_per_frame; KW_ERR_FRAME_LENGTH for any other length than those above (the frame is not
 * parsed: it was cut or joined on the way, or belongs to another mode). */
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

/* The same with float samples: full scale is [-1, 1), a sample is a 16-bit one divided by 32768.
 * kw_encode_float scales each input sample by 32768, saturates it to -32768..32767, truncates it
 * toward zero and reads NaN as 0 -- the rule the decoder applies to its own output -- and then
 * codes as kw_encode. kw_decode_float and kw_conceal_float write exactly the samples of their
 * 16-bit twins divided by 32768, so they never leave [-1, 32767/32768]. Arguments, units, results
 * and statuses as for the 16-bit functions; samples never exceeds KW_MAX_FRAME_SAMPLES. */
int kw_encode_float(kw_encoder* encoder, const float* pcm, size_t samples, uint8_t* frame,
                    size_t capacity);
int kw_decode_float(kw_decoder* decoder, const uint8_t* frame, size_t bytes, float* pcm,
                    size_t capacity);
int kw_conceal_float(kw_decoder* decoder, float* pcm, size_t capacity);

/* ---- Sharing FFTW with the host ---------------------------------------------------------------
 * The library plans its transforms with FFTW 3 (double precision, FFTW_ESTIMATE) once per length
 * and direction for the whole process, and keeps the plans until the process ends (or until
 * kw_fftw_release_plans). FFTW's planner is global and not thread-safe. A host that uses FFTW
 * itself follows two rules:
 * - Planning on several threads: bracket every FFTW call of the host other than fftw_execute*
 *   (planning, fftw_destroy_plan, wisdom, fftw_cleanup) with kw_fftw_lock()/kw_fftw_unlock(),
 *   the lock the library holds around its own planner calls. (A host that calls
 *   fftw_make_planner_thread_safe() from libfftw3_threads before any thread plans needs no lock.)
 * - fftw_cleanup(): FFTW destroys every plan's solver state; call kw_fftw_release_plans() before
 *   it, at a time when no encoder or decoder exists. Objects made afterwards plan afresh. A host
 *   that calls fftw_cleanup() at the end without it is safe as well: the library never touches
 *   its plans at exit. */

/* Destroys the library's FFT plans, so that the host may call fftw_cleanup(). KW_OK, or
 * KW_ERR_IN_USE (nothing done) while any encoder or decoder exists. Thread-safe. */
int kw_fftw_release_plans(void);
/* The library's FFTW planner lock (not recursive). While holding it, call no kw_ function. */
void kw_fftw_lock(void);
void kw_fftw_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
