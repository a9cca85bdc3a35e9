// The "qelm" codec factory: the registration entry point, the mode table that maps an RTP
// payload type to a codec mode and its engine configuration, the factory's codec objects and
// the codec operations that hand every frame to G.711, the KWE wrapper or the KWA engine.
#pragma once

#include <array>
#include <cstdint>

#include <pjlib.h>
#include <pjmedia.h>
#include <pjmedia-codec/audio_codecs.h>

// The factory record, one global instance, built like pjmedia's own G.711 factory.
struct CodecFactoryState {
    pjmedia_codec_factory base{};
    pjmedia_endpt* endpt = nullptr; // null while the factory is not initialised
    pj_pool_t* pool = nullptr;      // "qelm": codec objects, private records, PLC and VAD objects
    pj_mutex_t* mutex = nullptr;    // guards codec_list only
    pjmedia_codec codec_list{};     // head of the free list of released codec objects
};

// The process-wide parameters of the mode configured last; every frame size of the codec
// operations comes from here.
struct ModeParams {
    unsigned clock_rate = 8000;
    int frame_ms = 10;
    int samples_per_frame = 80;
    int bytes_per_frame = 80;
    int bit_rate = 64000;
};

// Per codec object, hung on pjmedia_codec::codec_data.
struct CodecPrivate {
    unsigned pt = 0;
    bool plc_enabled = false;
    pjmedia_plc* plc = nullptr;
    bool vad_enabled = false; // never set: the codec layer suppresses no frame
    pjmedia_silence_det* vad = nullptr;
    // Geometry the PLC and silence detector were made for. A recycled codec object gets new
    // ones when it is handed out for a mode of another frame size, so that the PLC never reads
    // or writes more samples than the mode's frames hold.
    unsigned plc_clock_rate = 0;
    int plc_samples = 0;
};

// Mode groups: one engine configuration each; a high-quality variant shares its group number.
inline constexpr int kGroupG711 = 0;
inline constexpr int kGroupKwe = 1;
inline constexpr int kModeGroupCount = 8;

// One row of the mode table.
struct ModeRow {
    int group;
    bool high_quality;
    ModeParams params;
    const char* engine_name; // encoding name given to engine_init / kwe_init; null for G.711
};

inline constexpr std::array<ModeRow, 11> kModeRows = {{
    {0, false, {8000, 10, 80, 80, 64000}, nullptr},
    {1, false, {8000, 40, 320, 15, 3000}, "KWEV6"},
    {2, false, {8000, 40, 320, 14, 2800}, "KWAV6"},
    {3, false, {8000, 32, 256, 24, 6000}, "KWA8V6"},
    {4, false, {16000, 32, 512, 73, 18250}, "KWA16V6"},
    {4, true, {16000, 32, 512, 129, 32250}, "KWA16V6HQ"},
    {5, false, {32000, 32, 1024, 96, 24000}, "KWA32V6"},
    {6, false, {48000, 32, 1536, 96, 24000}, "KWA48V6"},
    {6, true, {48000, 32, 1536, 256, 64000}, "KWA48V6HQ"},
    {7, false, {48000, 32, 1536, 96, 24000}, "KWA48V63D"},
    {7, true, {48000, 32, 1536, 256, 64000}, "KWA48V6HQ3D"},
}};

// Payload types the factory serves and the row each one is set up with.
struct PayloadTypeRow {
    unsigned pt;
    int mode_row; // index into kModeRows
};

inline constexpr std::array<PayloadTypeRow, 15> kPayloadTypes = {{
    {0, 0},
    {8, 0},
    {99, 1},
    {100, 2},
    {101, 3},
    {102, 4},
    {103, 6},
    {104, 7},
    {105, 5},
    {106, 8},
    {107, 1}, // set up exactly as 99
    {108, 2}, // set up exactly as 100
    {109, 1}, // set up exactly as 99
    {110, 9},
    {111, 10},
}};

// The codecs enum_info lists, in the codec manager's order.
struct EnumeratedCodec {
    unsigned pt;
    const char* encoding_name;
    unsigned clock_rate;
};

inline constexpr std::array<EnumeratedCodec, 10> kEnumeratedCodecs = {{
    {99, "KWEV6", 8000},
    {100, "KWAV6", 8000},
    {101, "KWA8V6", 8000},
    {102, "KWA16V6", 16000},
    {103, "KWA32V6", 32000},
    {104, "KWA48V6", 48000},
    {105, "KWA16V6HQ", 16000},
    {106, "KWA48V6HQ", 48000},
    {110, "KWA48V63D", 48000},
    {111, "KWA48V6HQ3D", 48000},
}};

extern CodecFactoryState codec_factory;
extern ModeParams mode_params;
extern int current_group;         // the group whose configuration ran last
extern bool current_high_quality; // and its quality variant
extern std::array<bool, kModeGroupCount> group_ready;

extern pjmedia_codec_factory_op codec_factory_op;
extern pjmedia_codec_op codec_op;

// The mode row of a payload type; a payload type the factory does not know counts as G.711.
const ModeRow& mode_for_payload_type(unsigned pt);

// Configures the engine for a mode (and loads ModeParams from its row) unless exactly that mode
// is configured already. The group configured before is torn down first.
void mode_setup(const ModeRow& row);

// Tears down the configuration of current_group, if it has one, and clears its ready flag.
void mode_teardown();

// Why the current group cannot run frames, as a pjlib status; 0 when it can.
pj_status_t engine_open_status();

// Whether a codec object's PLC and silence detector were made for the current mode's frames.
bool frame_helpers_fit_mode(const CodecPrivate& priv);

pj_status_t codec_factory_init(pjmedia_endpt* endpt);
// The factory's destroy operation: unregisters it, releases its pool and tears the engine down.
pj_status_t codec_factory_deinit();
