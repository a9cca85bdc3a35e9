// kwenc: 16-bit mono PCM at the mode's rate in, one coded frame per buffer out (audio/x-kw).
// A frame the codec does not send (KWA silence, a KWE frame held back) goes out as a GAP event
// over its time, which kwdec turns back into the frame the project's receivers play for it.
#include "gstreamer/kw_enc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "gstreamer/kw_modes.h"

GST_DEBUG_CATEGORY_STATIC(kw_enc_debug);
#define GST_CAT_DEFAULT kw_enc_debug

namespace {

constexpr kw_mode kDefaultMode = KW_MODE_KWA16V6;

// What a running element owns; built in instance_init, destroyed in finalize.
struct EncState {
    kw_mode mode = kDefaultMode; // the property; taken when the format is set
    kw::EncoderPtr encoder;
    kw_mode_info info{};
    GstClockTime next_time = GST_CLOCK_TIME_NONE; // where the output has reached
};

enum { PROP_0, PROP_MODE };

} // namespace

struct _GstKwEnc {
    GstAudioEncoder parent;
    EncState state;
};

G_DEFINE_TYPE(GstKwEnc, gst_kw_enc, GST_TYPE_AUDIO_ENCODER)

namespace {

kw_mode chosen_mode(GstKwEnc* self) {
    GST_OBJECT_LOCK(self);
    const kw_mode mode = self->state.mode;
    GST_OBJECT_UNLOCK(self);
    return mode;
}

GstClockTime frame_duration(const kw_mode_info& info) {
    return gst_util_uint64_scale_int(info.samples_per_frame, GST_SECOND,
                                     static_cast<int>(info.sample_rate));
}

// The PCM the chosen mode takes, offered upstream so that audioconvert and audioresample
// convert to it.
GstCaps* kw_enc_getcaps(GstAudioEncoder* encoder, GstCaps* filter) {
    GstCaps* wanted = kw_pcm_caps(chosen_mode(GST_KW_ENC(encoder)));
    GstCaps* caps = gst_audio_encoder_proxy_getcaps(encoder, wanted, filter);
    gst_caps_unref(wanted);
    return caps;
}

// Refuses, with the reason, PCM of another rate or channel count than the mode takes.
bool format_fits(GstKwEnc* self, const GstAudioInfo* audio, const kw_mode_info& info) {
    if (GST_AUDIO_INFO_RATE(audio) == static_cast<int>(info.sample_rate) &&
        GST_AUDIO_INFO_CHANNELS(audio) == 1) {
        return true;
    }
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("Mode %s codes mono audio at %u Hz, not %d channel(s) at %d Hz.",
                       kw_mode_nick(self->state.mode), info.sample_rate,
                       GST_AUDIO_INFO_CHANNELS(audio), GST_AUDIO_INFO_RATE(audio)),
                      ("Put audioconvert ! audioresample before the encoder."));
    return false;
}

// The mode an encoder was made for.
kw_mode mode_of(const kw_encoder* encoder) {
    kw_mode mode = KW_MODE_COUNT;
    kw_encoder_mode(encoder, &mode);
    return mode;
}

bool make_encoder(GstKwEnc* self) {
    EncState& state = self->state;
    kw::EncoderPtr made;
    const int status = kw::make_encoder(state.mode, made);
    if (status != KW_OK) {
        GST_ELEMENT_ERROR(
            self, LIBRARY, INIT,
            ("Cannot make a %s encoder: %s.", kw_mode_nick(state.mode), kw_strerror(status)),
            (nullptr));
        return false;
    }
    state.encoder = std::move(made);
    return true;
}

gboolean kw_enc_set_format(GstAudioEncoder* encoder, GstAudioInfo* audio) {
    auto* self = GST_KW_ENC(encoder);
    EncState& state = self->state;
    state.mode = chosen_mode(self);
    state.info = kw_info(state.mode);
    if (!format_fits(self, audio, state.info)) return FALSE;

    if (state.encoder && mode_of(state.encoder.get()) == state.mode) {
        // A new format of the same mode starts a new stream: a reset is a new encoder's state.
        kw_encoder_reset(state.encoder.get());
    } else if (!make_encoder(self)) {
        return FALSE;
    }

    const int samples = static_cast<int>(state.info.samples_per_frame);
    gst_audio_encoder_set_frame_samples_min(encoder, samples);
    gst_audio_encoder_set_frame_samples_max(encoder, samples);
    gst_audio_encoder_set_frame_max(encoder, 1);
    gst_audio_encoder_set_latency(encoder, frame_duration(state.info), frame_duration(state.info));

    GstCaps* coded = kw_coded_caps(state.mode);
    const gboolean negotiated = gst_audio_encoder_set_output_format(encoder, coded);
    gst_caps_unref(coded);
    return negotiated;
}

// Remembers where the stream's output has reached, for the GAP of a frame not sent.
GstFlowReturn kw_enc_pre_push(GstAudioEncoder* encoder, GstBuffer** buffer) {
    const GstClockTime start = GST_BUFFER_PTS(*buffer);
    if (GST_CLOCK_TIME_IS_VALID(start)) {
        GST_KW_ENC(encoder)->state.next_time = start + GST_BUFFER_DURATION(*buffer);
    }
    return GST_FLOW_OK;
}

// A frame not sent: the base class counts its samples without output, and downstream gets a
// GAP event over its time. The GAP carries no MISSING_DATA flag: nothing was lost. Before the
// first buffer, the segment goes out first, as events must be ordered.
GstFlowReturn send_gap(GstKwEnc* self, int samples) {
    auto* encoder = GST_AUDIO_ENCODER(self);
    const GstFlowReturn flow = gst_audio_encoder_finish_frame(encoder, nullptr, samples);
    if (flow != GST_FLOW_OK) return flow;
    EncState& state = self->state;
    GstPad* src = GST_AUDIO_ENCODER_SRC_PAD(self);
    if (!GST_CLOCK_TIME_IS_VALID(state.next_time)) {
        state.next_time = encoder->output_segment.start;
        GstEvent* segment = gst_pad_get_sticky_event(src, GST_EVENT_SEGMENT, 0);
        if (segment != nullptr) {
            gst_event_unref(segment);
        } else {
            gst_pad_push_event(src, gst_event_new_segment(&encoder->output_segment));
        }
    }
    const GstClockTime duration = frame_duration(state.info);
    gst_pad_push_event(src, gst_event_new_gap(state.next_time, duration));
    state.next_time += duration;
    return GST_FLOW_OK;
}

// The last frame of a stream may be short: it is coded with silence after it, as the
// project's programs code the end of a file.
GstFlowReturn encode_frame(GstKwEnc* self, const GstMapInfo& pcm) {
    EncState& state = self->state;
    const std::size_t samples = state.info.samples_per_frame;
    std::array<int16_t, KW_MAX_FRAME_SAMPLES> frame{}; // the longest frame of any mode
    const std::size_t given = std::min(pcm.size / 2, samples);
    std::memcpy(frame.data(), pcm.data, given * 2);

    GstBuffer* coded = gst_audio_encoder_allocate_output_buffer(GST_AUDIO_ENCODER(self),
                                                                state.info.bytes_per_frame);
    GstMapInfo out;
    gst_buffer_map(coded, &out, GST_MAP_WRITE);
    const int bytes = kw::encode(state.encoder.get(), std::span(frame).first(samples),
                                 std::span(out.data, out.size));
    gst_buffer_unmap(coded, &out);
    if (bytes < 0) {
        gst_buffer_unref(coded);
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("Encoding failed: %s.", kw_strerror(bytes)),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    if (bytes == 0) {
        gst_buffer_unref(coded);
        return send_gap(self, static_cast<int>(given));
    }
    gst_buffer_set_size(coded, static_cast<gsize>(bytes));
    return gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), coded, static_cast<int>(given));
}

} // namespace

namespace {

GstFlowReturn kw_enc_handle_frame(GstAudioEncoder* encoder, GstBuffer* input) {
    if (input == nullptr) return GST_FLOW_OK; // draining: no frame is held back
    auto* self = GST_KW_ENC(encoder);
    GstMapInfo pcm;
    if (!gst_buffer_map(input, &pcm, GST_MAP_READ)) return GST_FLOW_ERROR;
    const GstFlowReturn flow = encode_frame(self, pcm);
    gst_buffer_unmap(input, &pcm);
    return flow;
}

gboolean kw_enc_stop(GstAudioEncoder* encoder) {
    EncState& state = GST_KW_ENC(encoder)->state;
    state.encoder.reset();
    state.next_time = GST_CLOCK_TIME_NONE;
    return TRUE;
}

// A flushing seek starts the stream anew, from a new encoder's state.
void kw_enc_flush(GstAudioEncoder* encoder) {
    EncState& state = GST_KW_ENC(encoder)->state;
    state.next_time = GST_CLOCK_TIME_NONE;
    if (state.encoder) kw_encoder_reset(state.encoder.get());
}

void kw_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = GST_KW_ENC(object);
    if (id != PROP_MODE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    // The mode is taken when the stream starts; a running stream keeps its mode, since its
    // caps and frames are that mode's.
    const auto mode = static_cast<kw_mode>(g_value_get_enum(value));
    GST_OBJECT_LOCK(self);
    const bool running = GST_STATE(self) > GST_STATE_READY;
    const kw_mode kept = self->state.mode;
    if (!running) self->state.mode = mode;
    GST_OBJECT_UNLOCK(self);
    if (running && mode != kept) {
        GST_ELEMENT_WARNING(self, CORE, STATE_CHANGE,
                            ("The mode changes only in the NULL or READY state: the stream keeps "
                             "mode %s, not %s.",
                             kw_mode_nick(kept), kw_mode_nick(mode)),
                            (nullptr));
    }
}

void kw_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    if (id != PROP_MODE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    g_value_set_enum(value, chosen_mode(GST_KW_ENC(object)));
}

void kw_enc_finalize(GObject* object) {
    GST_KW_ENC(object)->state.~EncState();
    G_OBJECT_CLASS(gst_kw_enc_parent_class)->finalize(object);
}

} // namespace

static void gst_kw_enc_class_init(GstKwEncClass* klass) {
    GST_DEBUG_CATEGORY_INIT(kw_enc_debug, "kwenc", 0, "KWA/KWE encoder");
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = kw_enc_set_property;
    object_class->get_property = kw_enc_get_property;
    object_class->finalize = kw_enc_finalize;
    g_object_class_install_property(
        object_class, PROP_MODE,
        g_param_spec_enum("mode", "Mode",
                          "Codec mode; the input must be 16-bit mono at the mode's rate",
                          GST_TYPE_KW_MODE, kDefaultMode,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));

    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, kw_pcm_caps_all()));
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, kw_coded_caps_all()));
    gst_element_class_set_static_metadata(
        element_class, "KWA/KWE audio encoder", "Codec/Encoder/Audio",
        "Codes 16-bit mono audio with a KWA or KWE mode (the mode property), one frame per "
        "buffer; a frame the codec does not send becomes a GAP event",
        "kwcodecs project");
    gst_type_mark_as_plugin_api(GST_TYPE_KW_MODE, static_cast<GstPluginAPIFlags>(0));

    auto* base_class = GST_AUDIO_ENCODER_CLASS(klass);
    base_class->getcaps = kw_enc_getcaps;
    base_class->set_format = kw_enc_set_format;
    base_class->handle_frame = kw_enc_handle_frame;
    base_class->pre_push = kw_enc_pre_push;
    base_class->flush = kw_enc_flush;
    base_class->stop = kw_enc_stop;
}

static void gst_kw_enc_init(GstKwEnc* self) {
    new (&self->state) EncState();
    // Caps of any rate in the template reach set_format, which names what the mode needs.
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(self));
}
