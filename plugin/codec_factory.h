// The "qelm" codec factory: the registration entry point, codec information and default
// parameters read from the codec library's mode table, and codec objects that each own the
// encoder and decoder of their stream. The codec operations hand every frame to G.711 or to the
// codec's own KWA/KWE objects, with pjmedia's packet-loss concealment for the KWA modes.
#pragma once

#include <pjlib.h>
#include <pjmedia.h>
#include <pjmedia-codec/audio_codecs.h>

#include <atomic>
#include <string>

#include "kwcodec/kwcodec.h"

// The factory record, one per process as pjmedia's own factories have: it holds only what they
// hold (pool, mutex, free list, registration); every stream's state lives in its codec object.
struct CodecFactoryState {
    pjmedia_codec_factory base{};
    pjmedia_endpt* endpt = nullptr; // null while the factory is not initialised
    pj_pool_t* pool = nullptr;      // "qelm": codec objects, private records and PLC objects
    pj_mutex_t* mutex = nullptr;    // guards codec_list and made_list
    pjmedia_codec codec_list{};     // head of the free list of released codec objects
    struct CodecPrivate* made_list = nullptr; // every codec object made, in use or not
    // Bit m: kw_mode m is listed to the codec manager. Written by the configuration, read by
    // test_alloc and enum_info, which the manager may call from other threads.
    std::atomic<unsigned> registered_modes{0};
};

// The frame geometry a codec object runs with.
struct ModeParams {
    unsigned clock_rate = 8000;
    int frame_ms = 10;
    int samples_per_frame = 80;
    int bytes_per_frame = 80;
    int bit_rate = 64000;
    bool variable_rate = false; // KWE: frames may be left out, or sent as the one-byte frame
};

// Per codec object, hung on pjmedia_codec::codec_data.
struct CodecPrivate {
    unsigned pt = 0;
    bool g711 = true; // payload types 0 and 8; otherwise `mode` says which KW mode
    kw_mode mode = KW_MODE_KWEV6;
    ModeParams params;
    bool plc_enabled = false;
    pjmedia_plc* plc = nullptr;
    // Geometry the PLC was made for; a recycled object gets a new one when
    // it is handed out for a mode of another frame size.
    unsigned plc_clock_rate = 0;
    int plc_samples = 0;
    // The stream's own codec objects, made by open and freed by close.
    kw_encoder* encoder = nullptr;
    kw_decoder* decoder = nullptr;
    CodecPrivate* next_made = nullptr; // the factory's list of every codec object it made
};

extern CodecFactoryState codec_factory;
// The operation table every codec object of the factory carries.
pjmedia_codec_op* codec_operations();

// The frame geometry of a KW mode, from the mode table.
ModeParams params_for_mode(kw_mode mode);

// Makes the stream's encoder and decoder for priv.pt (the 3D decoders read the configured
// response file), or frees them; a pjlib status.
pj_status_t codec_objects_open(CodecPrivate& priv);
void codec_objects_close(CodecPrivate& priv);

// When the 3D modes' response file is read to decide whether they are offered. An application
// registers them disabled while the file cannot be read, so that no call negotiates a codec that
// fails to open; the programs, which open one codec they were named and explain a missing file
// then, leave the reading to that open (it builds a 3D decoder, which no other run needs).
enum class ResponseCheck { at_registration, when_opened };

// The configuration (factory_config.cpp): registers the factory with the manager for the
// configured modes and gives each its priority; the response path the 3D codecs open with; a
// path as a log line names it (a relative one with the directory it is looked up in).
pj_status_t register_configured_modes(pjmedia_codec_mgr* manager, ResponseCheck check);
std::string configured_hrir_path();
std::string described_path(const std::string& path);

pj_status_t codec_factory_init(pjmedia_endpt* endpt, ResponseCheck check);
// The programs' registration (register_audio_codecs.cpp): G.711, then the "qelm" factory with
// the response read when a 3D codec opens.
pj_status_t register_program_codecs(pjmedia_endpt* endpt);
// The factory's destroy operation: unregisters it and releases its pool.
pj_status_t codec_factory_deinit();
