// The decoder filter: RTP payloads in, 16-bit mono PCM at the mode's rate out. A KWA payload is
// cut into whole frames, a KWE payload is one frame of 15 bytes or the 1-byte silent frame; a
// payload of any other length is malformed and its frames are taken as lost. Frames that do not
// arrive in time are concealed with the decoder's own concealment on mediastreamer2's PLC path
// (the filter says it has PLC, so no generic PLC is put after it): KWE leaves out frames that
// changed little and its concealment replays them, and the KWA sender leaves out only silence,
// which the KWA concealment fades towards.
#include "mediastreamer/filters.h"
#include "mediastreamer/mskwcodec.h"

#include <mediastreamer2/mscodecutils.h>
#include <mediastreamer2/msinterfaces.h>
#include <mediastreamer2/msqueue.h>
#include <mediastreamer2/msticker.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace mskw {
namespace {

// How long the concealment goes on before the filter falls silent: KWE's replay covers the
// longest run its rate control leaves out (255 frames); the KWA concealment has faded to silence
// by the tenth frame.
constexpr uint32_t kKweConcealMs = 255 * 40;
constexpr uint32_t kKwaConcealMs = 2000;

struct DecoderState {
    kw_mode_info info{};
    kw_mode mode{};
    bool known_mode = false;
    kw_decoder* decoder = nullptr;
    std::string hrir_path;
    bool plc_enabled = true;
    MSConcealerContext* concealer = nullptr;
};

DecoderState& state_of(MSFilter* f) {
    return *static_cast<DecoderState*>(f->data);
}

void decoder_init(MSFilter* f) {
    auto state = std::make_unique<DecoderState>();
    if (const auto mode = mode_of(f)) {
        state->mode = *mode;
        state->known_mode = true;
        kw_mode_get_info(*mode, &state->info);
    }
    f->data = state.release();
}

void release_decoder(DecoderState& state) {
    kw_decoder_destroy(state.decoder);
    state.decoder = nullptr;
    if (state.concealer != nullptr) ms_concealer_context_destroy(state.concealer);
    state.concealer = nullptr;
}

void decoder_uninit(MSFilter* f) {
    const std::unique_ptr<DecoderState> state(&state_of(f));
    f->data = nullptr;
    release_decoder(*state);
}

// The response of a 3D mode: the filter's parameter, else KWCODEC_HRIR, else hrir.wav here.
std::string hrir_path_of(const DecoderState& state) {
    if (!state.hrir_path.empty()) return state.hrir_path;
    const char* from_environment = std::getenv("KWCODEC_HRIR");
    if (from_environment != nullptr && *from_environment != '\0') return from_environment;
    return "hrir.wav";
}

// The decoder is made when the graph starts, once the response file may have been named.
void decoder_preprocess(MSFilter* f) {
    DecoderState& state = state_of(f);
    release_decoder(state);
    if (!state.known_mode) return;
    const std::string hrir = hrir_path_of(state);
    const int status = kw_decoder_create(state.mode, hrir.c_str(), &state.decoder);
    if (status != KW_OK) {
        ms_error("mskwcodec: cannot make a %s decoder: %s%s%s", state.info.name,
                 kw_strerror(status), state.info.needs_hrir ? " reading " : "",
                 state.info.needs_hrir ? hrir.c_str() : "");
        return;
    }
    state.concealer =
        ms_concealer_context_new(state.info.variable_rate ? kKweConcealMs : kKwaConcealMs);
}

void decoder_postprocess(MSFilter* f) {
    release_decoder(state_of(f));
}

// One frame of PCM out, decoded from frame (bytes long) or, with frame null, concealed.
void put_frame(MSFilter* f, DecoderState& state, const uint8_t* frame, std::size_t bytes,
               uint32_t timestamp) {
    const std::size_t samples = state.info.samples_per_frame;
    mblk_t* out = allocb(samples * sizeof(int16_t), 0);
    auto* pcm = reinterpret_cast<int16_t*>(out->b_wptr);
    const int written = frame != nullptr ? kw_decode(state.decoder, frame, bytes, pcm, samples)
                                         : kw_conceal(state.decoder, pcm, samples);
    if (written < 0) {
        freemsg(out);
        return;
    }
    out->b_wptr += samples * sizeof(int16_t);
    mblk_set_timestamp_info(out, timestamp);
    const int concealed = frame == nullptr ? 1 : 0;
    mblk_set_plc_flag(out, concealed);
    ms_queue_put(f->outputs[0], out);
    ms_concealer_inc_sample_time(state.concealer, f->ticker->time, state.info.frame_ms,
                                 frame != nullptr);
}

// The frames a payload holds, or 0 when it is malformed.
std::size_t frames_in(const DecoderState& state, std::size_t bytes) {
    if (state.info.variable_rate) return bytes == 1 || bytes == state.info.bytes_per_frame ? 1 : 0;
    if (bytes == 0 || bytes % state.info.bytes_per_frame != 0) return 0;
    const std::size_t frames = bytes / state.info.bytes_per_frame;
    return frames <= kMaxFramesPerPacket ? frames : 0;
}

void decode_packet(MSFilter* f, DecoderState& state, mblk_t* packet) {
    if (packet->b_cont != nullptr) msgpullup(packet, static_cast<size_t>(-1));
    const auto bytes = static_cast<std::size_t>(packet->b_wptr - packet->b_rptr);
    const uint32_t timestamp = mblk_get_timestamp_info(packet);
    const std::size_t frames = frames_in(state, bytes);
    if (frames == 0) {
        // Never decode bytes as frames of another size: the packet's frame is lost.
        ms_warning("mskwcodec: %s payload of %zu bytes is malformed; concealed", state.info.name,
                   bytes);
        put_frame(f, state, nullptr, 0, timestamp);
        return;
    }
    const std::size_t frame_bytes = state.info.variable_rate ? bytes : state.info.bytes_per_frame;
    for (std::size_t k = 0; k < frames; ++k) {
        put_frame(f, state, packet->b_rptr + k * frame_bytes, frame_bytes,
                  timestamp + static_cast<uint32_t>(k * state.info.samples_per_frame));
    }
}

void decoder_process(MSFilter* f) {
    DecoderState& state = state_of(f);
    while (mblk_t* packet = ms_queue_get(f->inputs[0])) {
        if (state.decoder != nullptr) decode_packet(f, state, packet);
        freemsg(packet);
    }
    if (state.decoder != nullptr && state.plc_enabled &&
        ms_concealer_context_is_concealement_required(state.concealer, f->ticker->time)) {
        put_frame(f, state, nullptr, 0, 0);
    }
}

int decoder_set_hrir(MSFilter* f, void* arg) {
    const char* path = *static_cast<const char**>(arg);
    state_of(f).hrir_path = path != nullptr ? path : "";
    return 0;
}

int decoder_have_plc(MSFilter*, void* arg) {
    *static_cast<int*>(arg) = 1;
    return 0;
}

int decoder_enable_plc(MSFilter* f, void* arg) {
    state_of(f).plc_enabled = *static_cast<int*>(arg) != 0;
    return 0;
}

int decoder_get_sample_rate(MSFilter* f, void* arg) {
    *static_cast<int*>(arg) = static_cast<int>(state_of(f).info.sample_rate);
    return 0;
}

int decoder_set_sample_rate(MSFilter* f, void* arg) {
    return *static_cast<int*>(arg) == static_cast<int>(state_of(f).info.sample_rate) ? 0 : -1;
}

int decoder_get_nchannels(MSFilter*, void* arg) {
    *static_cast<int*>(arg) = 1;
    return 0;
}

// No fmtp parameter changes what the decoder does; the response never comes from the peer.
int decoder_add_fmtp(MSFilter*, void*) {
    return 0;
}

MSFilterMethod decoder_methods[] = {
    {MS_KW_DECODER_SET_HRIR, decoder_set_hrir},
    {MS_AUDIO_DECODER_HAVE_PLC, decoder_have_plc},
    {MS_DECODER_ENABLE_PLC, decoder_enable_plc},
    {MS_FILTER_GET_SAMPLE_RATE, decoder_get_sample_rate},
    {MS_FILTER_SET_SAMPLE_RATE, decoder_set_sample_rate},
    {MS_FILTER_GET_NCHANNELS, decoder_get_nchannels},
    {MS_FILTER_ADD_FMTP, decoder_add_fmtp},
    {0, nullptr},
};

} // namespace

void describe_decoder(MSFilterDesc& desc, const char* name, const char* encoding_name) {
    desc = MSFilterDesc{};
    desc.id = MS_FILTER_PLUGIN_ID;
    desc.name = name;
    desc.text = "KWA/KWE decoder";
    desc.category = MS_FILTER_DECODER;
    desc.enc_fmt = encoding_name;
    desc.ninputs = 1;
    desc.noutputs = 1;
    // Called on every tick, packets or not: the ticker runs a filter with inputs only when they
    // hold data, and the concealment is due precisely when no packet came.
    desc.flags = MS_FILTER_IS_PUMP;
    desc.init = decoder_init;
    desc.preprocess = decoder_preprocess;
    desc.process = decoder_process;
    desc.postprocess = decoder_postprocess;
    desc.uninit = decoder_uninit;
    desc.methods = decoder_methods;
}

} // namespace mskw
