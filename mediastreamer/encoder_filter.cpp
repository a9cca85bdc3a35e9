// The encoder filter: 16-bit mono PCM at the mode's rate in, RTP payloads out. KWA packs ptime's
// worth of whole frames per packet (a silent frame among sound as zero bytes, a packet of silence
// not sent); KWE sends one frame per packet and nothing for a frame its rate control leaves out.
// Frames left out still advance the timestamp, and the next packet sent carries the marker bit.
#include "mediastreamer/filters.h"

#include <mediastreamer2/msinterfaces.h>
#include <mediastreamer2/msqueue.h>
#include <mediastreamer2/msticker.h>
#include <ortp/payloadtype.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mskw {
namespace {

struct EncoderState {
    kw_mode mode{};
    kw_mode_info info{};
    kw_encoder* encoder = nullptr;
    MSBufferizer input{};
    unsigned frames_per_packet = 1;
    uint32_t next_timestamp = 0; // of the next frame coded
    uint32_t packet_timestamp = 0;
    unsigned frames_in_packet = 0;
    bool packet_has_sound = false;
    bool marker_due = true; // the first packet, and the first after frames left out
    std::array<int16_t, KW_MAX_FRAME_SAMPLES> pcm{};
    std::array<uint8_t, KW_MAX_FRAME_BYTES * kMaxFramesPerPacket> payload{};
};

EncoderState& state_of(MSFilter* f) {
    return *static_cast<EncoderState*>(f->data);
}

void encoder_init(MSFilter* f) {
    auto state = std::make_unique<EncoderState>();
    ms_bufferizer_init(&state->input);
    if (const auto mode = mode_of(f)) {
        state->mode = *mode;
        kw_mode_get_info(*mode, &state->info);
        if (kw_encoder_create(*mode, &state->encoder) != KW_OK)
            ms_error("mskwcodec: cannot make a %s encoder", state->info.name);
    }
    f->data = state.release();
}

void encoder_uninit(MSFilter* f) {
    const std::unique_ptr<EncoderState> state(&state_of(f));
    f->data = nullptr;
    kw_encoder_destroy(state->encoder);
    ms_bufferizer_uninit(&state->input);
}

void send_packet(MSFilter* f, EncoderState& state, std::size_t bytes) {
    mblk_t* packet = allocb(bytes, 0);
    std::memcpy(packet->b_wptr, state.payload.data(), bytes);
    packet->b_wptr += bytes;
    mblk_set_timestamp_info(packet, state.packet_timestamp);
    const int marker = state.marker_due ? 1 : 0;
    mblk_set_marker_info(packet, marker);
    state.marker_due = false;
    ms_queue_put(f->outputs[0], packet);
}

// Codes the frame in state.pcm into its place in the packet being filled, and sends the packet
// once it holds its frames.
void code_frame(MSFilter* f, EncoderState& state) {
    if (state.frames_in_packet == 0) {
        state.packet_timestamp = state.next_timestamp;
        state.packet_has_sound = false;
    }
    const std::size_t frame_bytes = state.info.bytes_per_frame;
    uint8_t* out = state.payload.data() + state.frames_in_packet * frame_bytes;
    const int bytes =
        kw_encode(state.encoder, state.pcm.data(), state.info.samples_per_frame, out, frame_bytes);
    state.next_timestamp += static_cast<uint32_t>(state.info.samples_per_frame);
    if (bytes < 0) return;
    if (bytes == 0) std::memset(out, 0, frame_bytes);
    state.packet_has_sound = state.packet_has_sound || bytes > 0;
    ++state.frames_in_packet;
    if (state.frames_in_packet < state.frames_per_packet) return;

    // One KWE frame keeps its own size (the silent frame is one byte).
    const std::size_t packet_bytes = state.info.variable_rate
                                         ? static_cast<std::size_t>(bytes)
                                         : frame_bytes * state.frames_in_packet;
    if (state.packet_has_sound) {
        send_packet(f, state, packet_bytes);
    } else {
        state.marker_due = true;
    }
    state.frames_in_packet = 0;
}

void encoder_process(MSFilter* f) {
    EncoderState& state = state_of(f);
    ms_bufferizer_put_from_queue(&state.input, f->inputs[0]);
    if (state.encoder == nullptr) return;
    const std::size_t pcm_bytes = state.info.samples_per_frame * sizeof(int16_t);
    while (ms_bufferizer_get_avail(&state.input) >= pcm_bytes) {
        ms_bufferizer_read(&state.input, reinterpret_cast<uint8_t*>(state.pcm.data()), pcm_bytes);
        code_frame(f, state);
    }
}

// ptime is a whole number of frames: the most that fit in the wish, at least one, at most the
// payload format's maxptime; KWE frames carry no length, so a KWE packet holds one.
void set_ptime(EncoderState& state, int ptime_ms) {
    if (state.info.variable_rate || ptime_ms <= 0 || state.info.frame_ms == 0) {
        state.frames_per_packet = 1;
        return;
    }
    const unsigned frames = static_cast<unsigned>(ptime_ms) / state.info.frame_ms;
    state.frames_per_packet = std::clamp(frames, 1U, kMaxFramesPerPacket);
}

int encoder_set_ptime(MSFilter* f, void* arg) {
    set_ptime(state_of(f), *static_cast<int*>(arg));
    return 0;
}

int encoder_get_ptime(MSFilter* f, void* arg) {
    const EncoderState& state = state_of(f);
    *static_cast<int*>(arg) = static_cast<int>(state.frames_per_packet * state.info.frame_ms);
    return 0;
}

// The peer's fmtp: ptime is the only parameter the encoder uses.
int encoder_add_fmtp(MSFilter* f, void* arg) {
    std::array<char, 16> value{};
    if (fmtp_get_value(static_cast<const char*>(arg), "ptime", value.data(), value.size()))
        set_ptime(state_of(f), std::atoi(value.data()));
    return 0;
}

int encoder_get_sample_rate(MSFilter* f, void* arg) {
    *static_cast<int*>(arg) = static_cast<int>(state_of(f).info.sample_rate);
    return 0;
}

// The mode fixes the rate: any other is refused, so that the graph puts a resampler before it.
int encoder_set_sample_rate(MSFilter* f, void* arg) {
    return *static_cast<int*>(arg) == static_cast<int>(state_of(f).info.sample_rate) ? 0 : -1;
}

int encoder_get_nchannels(MSFilter*, void* arg) {
    *static_cast<int*>(arg) = 1;
    return 0;
}

int encoder_get_bitrate(MSFilter* f, void* arg) {
    *static_cast<int*>(arg) = static_cast<int>(state_of(f).info.bit_rate);
    return 0;
}

MSFilterMethod encoder_methods[] = {
    {MS_AUDIO_ENCODER_SET_PTIME, encoder_set_ptime},
    {MS_AUDIO_ENCODER_GET_PTIME, encoder_get_ptime},
    {MS_FILTER_ADD_FMTP, encoder_add_fmtp},
    {MS_FILTER_GET_SAMPLE_RATE, encoder_get_sample_rate},
    {MS_FILTER_SET_SAMPLE_RATE, encoder_set_sample_rate},
    {MS_FILTER_GET_NCHANNELS, encoder_get_nchannels},
    {MS_FILTER_GET_BITRATE, encoder_get_bitrate},
    {0, nullptr},
};

} // namespace

void describe_encoder(MSFilterDesc& desc, const char* name, const char* encoding_name) {
    desc = MSFilterDesc{};
    desc.id = MS_FILTER_PLUGIN_ID;
    desc.name = name;
    desc.text = "KWA/KWE encoder";
    desc.category = MS_FILTER_ENCODER;
    desc.enc_fmt = encoding_name;
    desc.ninputs = 1;
    desc.noutputs = 1;
    desc.init = encoder_init;
    desc.process = encoder_process;
    desc.uninit = encoder_uninit;
    desc.methods = encoder_methods;
}

} // namespace mskw
