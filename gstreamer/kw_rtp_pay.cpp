// rtpkwpay: audio/x-kw frames in, RTP packets out, by the project's RTP payload format: KWA
// frames back to back (as many as ptime asks, within max-ptime and the MTU), one KWE frame per
// packet. A GAP (frames the encoder left out) ends the packet being filled, advances the RTP
// timestamp over it without using a sequence number, and the next packet carries the marker bit.
#include "gstreamer/kw_rtp_pay.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "gstreamer/kw_modes.h"

GST_DEBUG_CATEGORY_STATIC(kw_rtp_pay_debug);
#define GST_CAT_DEFAULT kw_rtp_pay_debug

namespace {

// The most frames one packet holds: what pjmedia's stream parses from one packet.
constexpr std::size_t kMaxFramesPerPacket = 16;

// The frames waiting for their packet.
struct PayState {
    kw_mode mode = KW_MODE_KWA16V6;
    kw_mode_info info{};
    bool negotiated = false;
    std::array<uint8_t, kMaxFramesPerPacket * KW_MAX_FRAME_BYTES> pending{};
    std::size_t pending_frames = 0;
    std::size_t pending_bytes = 0;
    GstClockTime pending_start = GST_CLOCK_TIME_NONE;
    bool marker_next = true; // the first packet of the stream or after frames left out
};

} // namespace

struct _GstKwRtpPay {
    GstRTPBasePayload parent;
    PayState state;
};

G_DEFINE_TYPE(GstKwRtpPay, gst_kw_rtp_pay, GST_TYPE_RTP_BASE_PAYLOAD)

namespace {

GstClockTime frame_duration(const kw_mode_info& info) {
    return info.frame_ms * GST_MSECOND;
}

// Frames per packet: ptime (from downstream caps, or min-ptime) rounded up to whole frames,
// at most max-ptime's and what the MTU holds; KWE frames travel one per packet.
std::size_t frames_per_packet(GstKwRtpPay* self) {
    const PayState& state = self->state;
    if (state.info.variable_rate) return 1;
    auto* base = GST_RTP_BASE_PAYLOAD(self);
    const GstClockTime frame = frame_duration(state.info);
    const guint64 wanted = std::max(base->ptime, base->min_ptime);
    std::size_t frames = std::max<std::size_t>(1, (wanted + frame - 1) / frame);
    if (base->max_ptime > 0)
        frames = std::min<std::size_t>(frames, std::max<guint64>(1, base->max_ptime / frame));
    const guint payload_room = gst_rtp_buffer_calc_payload_len(base->mtu, 0, 0);
    frames = std::min<std::size_t>(frames,
                                   std::max<guint>(1, payload_room / state.info.bytes_per_frame));
    return std::min(frames, kMaxFramesPerPacket);
}

GstFlowReturn push_pending(GstKwRtpPay* self) {
    PayState& state = self->state;
    if (state.pending_frames == 0) return GST_FLOW_OK;
    auto* base = GST_RTP_BASE_PAYLOAD(self);
    GstBuffer* packet = gst_rtp_base_payload_allocate_output_buffer(
        base, static_cast<guint>(state.pending_bytes), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
    std::memcpy(gst_rtp_buffer_get_payload(&rtp), state.pending.data(), state.pending_bytes);
    gst_rtp_buffer_set_marker(&rtp, state.marker_next);
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(packet) = state.pending_start;
    GST_BUFFER_DURATION(packet) = state.pending_frames * frame_duration(state.info);
    state.marker_next = false;
    state.pending_frames = 0;
    state.pending_bytes = 0;
    state.pending_start = GST_CLOCK_TIME_NONE;
    return gst_rtp_base_payload_push(base, packet);
}

bool frame_fits_mode(const kw_mode_info& info, std::size_t bytes) {
    if (info.variable_rate) return bytes == 1 || bytes == info.bytes_per_frame;
    return bytes == info.bytes_per_frame;
}

GstFlowReturn kw_rtp_pay_handle_buffer(GstRTPBasePayload* base, GstBuffer* buffer) {
    auto* self = GST_KW_RTP_PAY(base);
    PayState& state = self->state;
    const std::size_t bytes = gst_buffer_get_size(buffer);
    if (!state.negotiated || !frame_fits_mode(state.info, bytes)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("A %zu-byte buffer is not one %s frame (%zu bytes%s).", bytes,
                           kw_mode_nick(state.mode), state.info.bytes_per_frame,
                           state.info.variable_rate ? " or 1" : ""),
                          (nullptr));
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    const GstClockTime start = GST_BUFFER_PTS(buffer);
    GstFlowReturn flow = GST_FLOW_OK;
    // A frame that does not follow the pending ones in time starts a packet of its own.
    if (state.pending_frames > 0 && GST_CLOCK_TIME_IS_VALID(start) &&
        GST_CLOCK_TIME_IS_VALID(state.pending_start) &&
        start != state.pending_start + state.pending_frames * frame_duration(state.info)) {
        flow = push_pending(self);
    }
    if (GST_BUFFER_IS_DISCONT(buffer)) state.marker_next = true;
    if (state.pending_frames == 0) state.pending_start = start;
    gst_buffer_extract(buffer, 0, state.pending.data() + state.pending_bytes, bytes);
    state.pending_bytes += bytes;
    ++state.pending_frames;
    gst_buffer_unref(buffer);
    if (flow == GST_FLOW_OK && state.pending_frames >= frames_per_packet(self))
        flow = push_pending(self);
    return flow;
}

gboolean kw_rtp_pay_set_caps(GstRTPBasePayload* base, GstCaps* caps) {
    auto* self = GST_KW_RTP_PAY(base);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const char* name = gst_structure_get_string(structure, "mode");
    kw_mode mode{};
    if (name == nullptr || kw_mode_from_name(name, &mode) != KW_OK) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("The stream's caps name no mode (mode=%s).", name ? name : "none"),
                          (nullptr));
        return FALSE;
    }
    PayState& state = self->state;
    state.mode = mode;
    state.info = kw_info(mode);
    state.negotiated = true;
    gst_rtp_base_payload_set_options(base, "audio", TRUE, state.info.name, state.info.sample_rate);
    return gst_rtp_base_payload_set_outcaps(base, nullptr);
}

// Frames left out (a GAP) end the packet being filled: a packet covers consecutive frames, and
// the next one starts a talkspurt.
gboolean kw_rtp_pay_sink_event(GstRTPBasePayload* base, GstEvent* event) {
    auto* self = GST_KW_RTP_PAY(base);
    PayState& state = self->state;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_GAP:
        // RTP says it with the timestamp and the marker bit; the event itself goes no further.
        push_pending(self);
        state.marker_next = true;
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_EOS:
        push_pending(self);
        break;
    case GST_EVENT_FLUSH_STOP:
        state.pending_frames = 0;
        state.pending_bytes = 0;
        state.pending_start = GST_CLOCK_TIME_NONE;
        state.marker_next = true;
        break;
    default:
        break;
    }
    return GST_RTP_BASE_PAYLOAD_CLASS(gst_kw_rtp_pay_parent_class)->sink_event(base, event);
}

GstStateChangeReturn kw_rtp_pay_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        PayState& state = GST_KW_RTP_PAY(element)->state;
        state.pending_frames = 0;
        state.pending_bytes = 0;
        state.marker_next = true;
    }
    return GST_ELEMENT_CLASS(gst_kw_rtp_pay_parent_class)->change_state(element, transition);
}

void kw_rtp_pay_finalize(GObject* object) {
    GST_KW_RTP_PAY(object)->state.~PayState();
    G_OBJECT_CLASS(gst_kw_rtp_pay_parent_class)->finalize(object);
}

} // namespace

static void gst_kw_rtp_pay_class_init(GstKwRtpPayClass* klass) {
    GST_DEBUG_CATEGORY_INIT(kw_rtp_pay_debug, "rtpkwpay", 0, "KWA/KWE RTP payloader");
    G_OBJECT_CLASS(klass)->finalize = kw_rtp_pay_finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = kw_rtp_pay_change_state;
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, kw_coded_caps_all()));
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, kw_rtp_caps_all(true)));
    gst_element_class_set_static_metadata(
        element_class, "RTP KWA/KWE payloader", "Codec/Payloader/Network/RTP",
        "Puts KWA and KWE frames into RTP packets: whole KWA frames back to back as ptime asks "
        "(within max-ptime and the MTU), one KWE frame per packet; frames left out (GAP events) "
        "send nothing and mark the next packet",
        "kwcodecs project");
    auto* base_class = GST_RTP_BASE_PAYLOAD_CLASS(klass);
    base_class->set_caps = kw_rtp_pay_set_caps;
    base_class->handle_buffer = kw_rtp_pay_handle_buffer;
    base_class->sink_event = kw_rtp_pay_sink_event;
}

static void gst_kw_rtp_pay_init(GstKwRtpPay* self) {
    new (&self->state) PayState();
}
