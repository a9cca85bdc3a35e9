// rtpkwdepay: RTP packets of the project's payload format in, one audio/x-kw frame per buffer
// out. Frames the sender left out (the timestamp moved on, no sequence number was skipped) go
// downstream as GAP events; frames lost on the way (sequence numbers missing) as GAP events
// flagged as missing data, which kwdec conceals. A payload that is not whole frames of the mode
// is dropped with a warning and its frames count as lost.
#include "gstreamer/kw_rtp_depay.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <new>
#include <optional>

#include "gstreamer/kw_modes.h"

GST_DEBUG_CATEGORY_STATIC(kw_rtp_depay_debug);
#define GST_CAT_DEFAULT kw_rtp_depay_debug

namespace {

// A timestamp jump longer than this (ten minutes of frames) is taken as a new stream rather
// than filled, so that a forged timestamp cannot ask for days of audio.
constexpr guint64 kMaxFilledGap = 600 * GST_SECOND;
// The KWE rate header byte is 255 minus the frames left out just before its frame.
constexpr unsigned kKweRunLimit = 255;

struct DepayState {
    kw_mode mode = KW_MODE_KWA16V6;
    kw_mode_info info{};
    bool negotiated = false;
    bool have_last = false;   // a packet was accepted since the start or the last flush
    guint16 last_seq = 0;     // of that packet
    guint32 next_rtptime = 0; // just past its last frame
    GstClockTime next_pts = GST_CLOCK_TIME_NONE;
};

} // namespace

struct _GstKwRtpDepay {
    GstRTPBaseDepayload parent;
    DepayState state;
};

G_DEFINE_TYPE(GstKwRtpDepay, gst_kw_rtp_depay, GST_TYPE_RTP_BASE_DEPAYLOAD)

namespace {

GstClockTime frame_duration(const kw_mode_info& info) {
    return info.frame_ms * GST_MSECOND;
}

// The frames between the last packet and this one, in the order they are played.
struct MissingFrames {
    guint64 lost_first = 0; // lost just after the last packet
    guint64 left_out = 0;   // left out by the sender
    guint64 lost_last = 0;  // lost just before this packet
};

// Parts the frames between two packets into lost and left out: the sequence numbers count the
// packets lost; a KWE frame's rate header byte counts the frames left out just before it; a
// KWA packet with the marker bit starts a talkspurt, so the lost ones ended the previous one.
MissingFrames part_missing(const kw_mode_info& info, guint64 frames, unsigned lost_packets,
                           std::size_t frames_per_packet, const guint8* payload, bool marker) {
    MissingFrames missing;
    if (lost_packets == 0) {
        missing.left_out = frames;
    } else if (info.variable_rate) {
        const guint64 left_out = kKweRunLimit - payload[0];
        missing.left_out = left_out <= frames ? left_out : 0;
        missing.lost_first = frames - missing.left_out;
    } else {
        const guint64 lost = std::min<guint64>(frames, guint64{lost_packets} * frames_per_packet);
        missing.left_out = frames - lost;
        (marker ? missing.lost_first : missing.lost_last) = lost;
    }
    return missing;
}

// One GAP event over `frames` frames from `start`; returns where it ends.
GstClockTime push_gap(GstKwRtpDepay* self, GstClockTime start, guint64 frames, bool lost) {
    if (frames == 0) return start;
    const GstClockTime duration = frames * frame_duration(self->state.info);
    GstEvent* gap = gst_event_new_gap(start, duration);
    if (lost) gst_event_set_gap_flags(gap, GST_GAP_FLAG_MISSING_DATA);
    gst_pad_push_event(GST_RTP_BASE_DEPAYLOAD_SRCPAD(self), gap);
    return start + duration;
}

// The GAP events for the frames between the last accepted packet and this one. False when the
// packet does not follow the last one (reordered beyond the jitter buffer, a restarted sender,
// a jump too long to fill): the stream then starts anew from it.
bool fill_missing(GstKwRtpDepay* self, GstRTPBuffer* rtp, std::size_t frames) {
    DepayState& state = self->state;
    const guint16 seq = gst_rtp_buffer_get_seq(rtp);
    const auto lost_packets = static_cast<guint16>(seq - state.last_seq - 1);
    const auto jump = static_cast<gint32>(gst_rtp_buffer_get_timestamp(rtp) - state.next_rtptime);
    if (lost_packets >= 0x8000 || jump < 0) return false;
    const guint64 missing = static_cast<guint64>(jump) / state.info.samples_per_frame;
    if (missing == 0) return true;
    if (missing * frame_duration(state.info) > kMaxFilledGap ||
        !GST_CLOCK_TIME_IS_VALID(state.next_pts))
        return false;
    const MissingFrames parts =
        part_missing(state.info, missing, lost_packets, frames,
                     static_cast<const guint8*>(gst_rtp_buffer_get_payload(rtp)),
                     gst_rtp_buffer_get_marker(rtp));
    GstClockTime time = push_gap(self, state.next_pts, parts.lost_first, true);
    time = push_gap(self, time, parts.left_out, false);
    state.next_pts = push_gap(self, time, parts.lost_last, true);
    return true;
}

GstBuffer* kw_rtp_depay_process(GstRTPBaseDepayload* base, GstRTPBuffer* rtp) {
    auto* self = GST_KW_RTP_DEPAY(base);
    DepayState& state = self->state;
    const std::size_t bytes = gst_rtp_buffer_get_payload_len(rtp);
    const std::optional<kw::PayloadFrames> whole =
        state.negotiated ? kw_whole_frames(state.mode, bytes) : std::nullopt;
    if (!whole) {
        // Its sequence number is not taken: its frames count as lost at the next packet.
        GST_ELEMENT_WARNING(self, STREAM, DECODE,
                            ("Dropped a packet whose %zu-byte payload is not whole %s frames "
                             "(%zu bytes each%s).",
                             bytes, kw_mode_nick(state.mode), state.info.bytes_per_frame,
                             state.info.variable_rate ? ", one per packet, or 1 byte" : ""),
                            (nullptr));
        return nullptr;
    }
    const std::size_t frames = whole->count;
    bool discont = !state.have_last;
    if (state.have_last && !fill_missing(self, rtp, frames)) discont = true;

    const GstClockTime packet_pts = GST_BUFFER_PTS(rtp->buffer);
    const GstClockTime duration = frame_duration(state.info);
    GstClockTime pts = GST_CLOCK_TIME_IS_VALID(packet_pts) ? packet_pts : state.next_pts;
    const std::size_t frame_bytes = whole->bytes_each;
    for (std::size_t i = 0; i < frames; ++i) {
        GstBuffer* frame = gst_rtp_buffer_get_payload_subbuffer(
            rtp, static_cast<guint>(i * frame_bytes), static_cast<guint>(frame_bytes));
        GST_BUFFER_PTS(frame) = pts;
        GST_BUFFER_DURATION(frame) = duration;
        if (i == 0 && discont) GST_BUFFER_FLAG_SET(frame, GST_BUFFER_FLAG_DISCONT);
        if (GST_CLOCK_TIME_IS_VALID(pts)) pts += duration;
        gst_rtp_base_depayload_push(base, frame);
    }
    state.have_last = true;
    state.last_seq = gst_rtp_buffer_get_seq(rtp);
    state.next_rtptime = gst_rtp_buffer_get_timestamp(rtp) +
                         static_cast<guint32>(frames * state.info.samples_per_frame);
    state.next_pts = pts;
    return nullptr;
}

// Losses are counted from the sequence numbers when the next packet arrives, where they can be
// told from frames left out; the jitter buffer's own report would count them twice.
gboolean kw_rtp_depay_packet_lost(GstRTPBaseDepayload*, GstEvent*) {
    return TRUE;
}

gboolean kw_rtp_depay_handle_event(GstRTPBaseDepayload* base, GstEvent* event) {
    // Gaps are found in the packets' timestamps; one from upstream of the RTP stream (where it
    // may come before any segment of ours) says nothing more.
    if (GST_EVENT_TYPE(event) == GST_EVENT_GAP) {
        gst_event_unref(event);
        return TRUE;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        DepayState& state = GST_KW_RTP_DEPAY(base)->state;
        state.have_last = false;
        state.next_pts = GST_CLOCK_TIME_NONE;
    }
    return GST_RTP_BASE_DEPAYLOAD_CLASS(gst_kw_rtp_depay_parent_class)->handle_event(base, event);
}

gboolean kw_rtp_depay_set_caps(GstRTPBaseDepayload* base, GstCaps* caps) {
    auto* self = GST_KW_RTP_DEPAY(base);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const char* name = gst_structure_get_string(structure, "encoding-name");
    kw_mode mode{};
    if (name == nullptr || kw_mode_from_name(name, &mode) != KW_OK) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("The RTP caps name no KWA or KWE mode (encoding-name=%s).",
                           name != nullptr ? name : "none"),
                          (nullptr));
        return FALSE;
    }
    const kw_mode_info info = kw_info(mode);
    int clock_rate = 0;
    if (!gst_structure_get_int(structure, "clock-rate", &clock_rate) ||
        clock_rate != static_cast<int>(info.sample_rate)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("%s has an RTP clock rate of %u Hz, the caps say %d Hz.", info.name,
                           info.sample_rate, clock_rate),
                          (nullptr));
        return FALSE;
    }
    DepayState& state = self->state;
    state.mode = mode;
    state.info = info;
    state.negotiated = true;
    state.have_last = false;
    base->clock_rate = info.sample_rate;
    GstCaps* coded = kw_coded_caps(mode);
    const gboolean set = gst_pad_set_caps(GST_RTP_BASE_DEPAYLOAD_SRCPAD(base), coded);
    gst_caps_unref(coded);
    return set;
}

GstStateChangeReturn kw_rtp_depay_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        DepayState& state = GST_KW_RTP_DEPAY(element)->state;
        state.have_last = false;
        state.next_pts = GST_CLOCK_TIME_NONE;
    }
    return GST_ELEMENT_CLASS(gst_kw_rtp_depay_parent_class)->change_state(element, transition);
}

void kw_rtp_depay_finalize(GObject* object) {
    GST_KW_RTP_DEPAY(object)->state.~DepayState();
    G_OBJECT_CLASS(gst_kw_rtp_depay_parent_class)->finalize(object);
}

} // namespace

static void gst_kw_rtp_depay_class_init(GstKwRtpDepayClass* klass) {
    GST_DEBUG_CATEGORY_INIT(kw_rtp_depay_debug, "rtpkwdepay", 0, "KWA/KWE RTP depayloader");
    G_OBJECT_CLASS(klass)->finalize = kw_rtp_depay_finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = kw_rtp_depay_change_state;
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, kw_rtp_caps_all(false)));
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, kw_coded_caps_all()));
    gst_element_class_set_static_metadata(
        element_class, "RTP KWA/KWE depayloader", "Codec/Depayloader/Network/RTP",
        "Takes KWA and KWE frames out of RTP packets, one frame per buffer; frames the sender "
        "left out become GAP events, lost frames GAP events flagged as missing data (kwdec "
        "conceals them); a payload that is not whole frames is dropped with a warning",
        "kwcodecs project");
    auto* base_class = GST_RTP_BASE_DEPAYLOAD_CLASS(klass);
    base_class->set_caps = kw_rtp_depay_set_caps;
    base_class->process_rtp_packet = kw_rtp_depay_process;
    base_class->packet_lost = kw_rtp_depay_packet_lost;
    base_class->handle_event = kw_rtp_depay_handle_event;
}

static void gst_kw_rtp_depay_init(GstKwRtpDepay* self) {
    new (&self->state) DepayState();
}
