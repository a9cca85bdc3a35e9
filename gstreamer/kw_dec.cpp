// kwdec: audio/x-kw in, 16-bit mono PCM at the mode's rate out. Time without data reaches it as
// a GAP event (the base class hands it an empty buffer): a frame the encoder did not send plays
// as the project's receivers play it (KWE conceals, KWA is silence); a lost frame (a GAP flagged
// as missing data) is concealed by the library.
#include "gstreamer/kw_dec.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gstreamer/kw_modes.h"

GST_DEBUG_CATEGORY_STATIC(kw_dec_debug);
#define GST_CAT_DEFAULT kw_dec_debug

namespace {

// What a running element owns; built in instance_init, destroyed in finalize.
struct DecState {
    std::string hrir; // the property: the 3D modes' response, a WAV file
    kw::DecoderPtr decoder;
    std::string decoder_hrir; // the response the decoder was made with
    kw_mode mode = KW_MODE_KWA16V6;
    kw_mode_info info{};
    bool gap_is_loss = false; // the last GAP event said data went missing
    // The codec's delay, trimmed from the start of the stream (the property, and what is left of
    // it), and the output's own clock: the first input time and the samples pushed since.
    bool trim_delay = true;
    std::size_t trim_left = 0;
    GstClockTime first_pts = GST_CLOCK_TIME_NONE;
    guint64 samples_pushed = 0;
};

enum { PROP_0, PROP_HRIR, PROP_TRIM_DELAY };

} // namespace

struct _GstKwDec {
    GstAudioDecoder parent;
    DecState state;
};

G_DEFINE_TYPE(GstKwDec, gst_kw_dec, GST_TYPE_AUDIO_DECODER)

namespace {

std::string response_path(GstKwDec* self) {
    GST_OBJECT_LOCK(self);
    std::string path = self->state.hrir;
    GST_OBJECT_UNLOCK(self);
    return path;
}

// The mode the caps name, checked against their rate.
bool mode_of_caps(GstKwDec* self, GstCaps* caps, kw_mode& mode) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const char* name = gst_structure_get_string(structure, "mode");
    if (name == nullptr || kw_mode_from_name(name, &mode) != KW_OK) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("The stream's caps name no mode of the decoder (mode=%s).",
                           name != nullptr ? name : "none"),
                          (nullptr));
        return false;
    }
    int rate = 0;
    const unsigned mode_rate = kw_info(mode).sample_rate;
    if (gst_structure_get_int(structure, "rate", &rate) && rate != static_cast<int>(mode_rate)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("Mode %s runs at %u Hz, the stream's caps say %d Hz.",
                           kw_mode_nick(mode), mode_rate, rate),
                          (nullptr));
        return false;
    }
    return true;
}

// A new stream starts: the delay is trimmed anew, the output's clock restarts.
void restart_output(DecState& state) {
    state.trim_left = state.trim_delay ? state.info.delay_samples : 0;
    state.samples_pushed = 0;
    state.first_pts = GST_CLOCK_TIME_NONE;
    state.samples_pushed = 0;
}

bool make_decoder(GstKwDec* self, kw_mode mode) {
    const kw_mode_info info = kw_info(mode);
    const std::string path = response_path(self);
    DecState& state = self->state;
    // New caps of the same stream setup start a new stream: a reset gives the decoder a new
    // one's state without reading the response again.
    if (state.decoder && state.mode == mode && state.decoder_hrir == path) {
        return kw_decoder_reset(state.decoder.get()) == KW_OK;
    }
    if (info.needs_hrir && path.empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                          ("Mode %s needs a head-related impulse response: set the hrir "
                           "property to a 16-bit stereo 48 kHz WAV file.",
                           kw_mode_nick(mode)),
                          (nullptr));
        return false;
    }
    kw::DecoderPtr made;
    const char* response = path.empty() ? nullptr : path.c_str();
    const int status = kw::make_decoder(mode, response, made);
    if (status != KW_OK) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT,
                          ("Cannot make a %s decoder: %s%s%s.", kw_mode_nick(mode),
                           kw_strerror(status), info.needs_hrir ? ": " : "",
                           info.needs_hrir ? path.c_str() : ""),
                          (nullptr));
        return false;
    }
    state.decoder = std::move(made);
    state.decoder_hrir = path;
    state.mode = mode;
    state.info = info;
    return true;
}

gboolean kw_dec_set_format(GstAudioDecoder* decoder, GstCaps* caps) {
    auto* self = GST_KW_DEC(decoder);
    kw_mode mode{};
    if (!mode_of_caps(self, caps, mode) || !make_decoder(self, mode)) return FALSE;
    restart_output(self->state);

    // The base class forgets this at every start: it must be said once the stream is known.
    gst_audio_decoder_set_plc_aware(decoder, TRUE);
    GstAudioInfo audio;
    gst_audio_info_init(&audio);
    gst_audio_info_set_format(&audio, GST_AUDIO_FORMAT_S16LE,
                              static_cast<int>(self->state.info.sample_rate), 1, nullptr);
    return gst_audio_decoder_set_output_format(decoder, &audio);
}

// A span without data longer than this is filled only this far; the rest goes downstream as a
// GAP event (silence to a sink), so that a forged or absurd timestamp cannot make the element
// compute and push days of audio.
constexpr GstClockTime kMaxFilledGap = 600 * GST_SECOND;
// A run of frames without data is silence from this frame on: KWE replays at most 255 frames
// and then mutes, KWA concealment is silent by the tenth. The decoder is not run past it.
constexpr std::size_t kMaxConcealedRun = 256;
// Output buffers of a span without data hold at most about a second of audio each.
constexpr unsigned kChunkMs = 1000;

// One frame for a span without data, into out: a lost frame is concealed, a frame not sent is
// what kw_decode makes of 0 bytes (KWE conceals, KWA is silence); `index` counts the frames of
// the span.
int fill_missing_frame(DecState& state, std::size_t index, int16_t* out) {
    const std::size_t samples = state.info.samples_per_frame;
    if (index >= kMaxConcealedRun) {
        std::fill_n(out, samples, int16_t{0});
        return static_cast<int>(samples);
    }
    const std::span<int16_t> pcm(out, samples);
    if (state.gap_is_loss) return kw::conceal(state.decoder.get(), pcm);
    return kw::decode(state.decoder.get(), {}, pcm);
}

// How many frames a span without data covers (at least one).
guint64 frames_in_gap(const DecState& state, GstBuffer* empty) {
    const GstClockTime duration = GST_BUFFER_DURATION(empty);
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return 1;
    const GstClockTime frame = state.info.frame_ms * GST_MSECOND;
    return std::max<guint64>(1, (duration + frame / 2) / frame);
}

GstFlowReturn decode_failed(GstKwDec* self, int status) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Decoding failed: %s.", kw_strerror(status)),
                      (nullptr));
    return GST_FLOW_ERROR;
}

// Hands decoded audio to the base class, less what is left of the delay to trim; `last` ends
// the input frame the audio belongs to.
GstFlowReturn emit(GstKwDec* self, GstBuffer* output, bool last) {
    DecState& state = self->state;
    auto* decoder = GST_AUDIO_DECODER(self);
    if (state.trim_left > 0) {
        const std::size_t samples = gst_buffer_get_size(output) / 2;
        const std::size_t dropped = std::min(state.trim_left, samples);
        state.trim_left -= dropped;
        if (dropped == samples) {
            gst_buffer_unref(output);
            return last ? gst_audio_decoder_finish_frame(decoder, nullptr, 1) : GST_FLOW_OK;
        }
        gst_buffer_resize(output, static_cast<gssize>(dropped * 2), -1);
    }
    return last ? gst_audio_decoder_finish_frame(decoder, output, 1)
                : gst_audio_decoder_finish_subframe(decoder, output);
}

// Decodes the whole frames of a coded buffer into one output buffer.
GstFlowReturn decode_frames(GstKwDec* self, GstBuffer* input, const kw::PayloadFrames& frames) {
    DecState& state = self->state;
    auto* decoder = GST_AUDIO_DECODER(self);
    const std::size_t samples = state.info.samples_per_frame;
    GstBuffer* output =
        gst_audio_decoder_allocate_output_buffer(decoder, frames.count * samples * 2);
    GstMapInfo out;
    GstMapInfo coded;
    gst_buffer_map(output, &out, GST_MAP_WRITE);
    if (!gst_buffer_map(input, &coded, GST_MAP_READ)) {
        gst_buffer_unmap(output, &out);
        gst_buffer_unref(output);
        return GST_FLOW_ERROR;
    }
    const std::span<int16_t> pcm(reinterpret_cast<int16_t*>(out.data), frames.count * samples);
    const std::span<const uint8_t> payload(coded.data, frames.count * frames.bytes_each);
    int status = KW_OK;
    for (std::size_t i = 0; i < frames.count && status >= 0; ++i) {
        status = kw::decode(state.decoder.get(),
                            payload.subspan(i * frames.bytes_each, frames.bytes_each),
                            pcm.subspan(i * samples, samples));
    }
    gst_buffer_unmap(input, &coded);
    gst_buffer_unmap(output, &out);
    if (status < 0) {
        gst_buffer_unref(output);
        return decode_failed(self, status);
    }
    return emit(self, output, true);
}

// Fills a span without data, in buffers of about a second; past kMaxFilledGap the rest of the
// span goes downstream as a GAP event.
GstFlowReturn fill_gap(GstKwDec* self, GstBuffer* empty) {
    DecState& state = self->state;
    auto* decoder = GST_AUDIO_DECODER(self);
    const std::size_t samples = state.info.samples_per_frame;
    const GstClockTime frame_time = state.info.frame_ms * GST_MSECOND;
    const guint64 frames = frames_in_gap(state, empty);
    const guint64 filled = std::min<guint64>(frames, kMaxFilledGap / frame_time);
    const guint64 chunk = std::max<guint64>(1, kChunkMs / state.info.frame_ms);
    for (guint64 done = 0; done < filled;) {
        const guint64 count = std::min(chunk, filled - done);
        GstBuffer* output = gst_audio_decoder_allocate_output_buffer(decoder, count * samples * 2);
        GstMapInfo out;
        gst_buffer_map(output, &out, GST_MAP_WRITE);
        auto* pcm = reinterpret_cast<int16_t*>(out.data);
        int status = KW_OK;
        for (guint64 i = 0; i < count && status >= 0; ++i)
            status = fill_missing_frame(state, done + i, pcm + i * samples);
        gst_buffer_unmap(output, &out);
        if (status < 0) {
            gst_buffer_unref(output);
            return decode_failed(self, status);
        }
        done += count;
        const GstFlowReturn flow = emit(self, output, done == filled);
        if (flow != GST_FLOW_OK) return flow;
    }
    if (filled == frames) return GST_FLOW_OK;
    state.samples_pushed += (frames - filled) * samples;
    const GstClockTime start = GST_BUFFER_PTS(empty);
    GST_ELEMENT_WARNING(self, STREAM, DECODE,
                        ("A span of %" GST_TIME_FORMAT " without data: the first %u s are "
                         "played, the rest is passed on as a gap.",
                         GST_TIME_ARGS(frames * frame_time),
                         static_cast<unsigned>(kMaxFilledGap / GST_SECOND)),
                        (nullptr));
    if (GST_CLOCK_TIME_IS_VALID(start)) {
        gst_pad_push_event(
            GST_AUDIO_DECODER_SRC_PAD(self),
            gst_event_new_gap(start + filled * frame_time, (frames - filled) * frame_time));
    }
    return GST_FLOW_OK;
}

GstFlowReturn kw_dec_handle_frame(GstAudioDecoder* decoder, GstBuffer* input) {
    if (input == nullptr) return GST_FLOW_OK; // draining: nothing is held back
    auto* self = GST_KW_DEC(decoder);
    DecState& state = self->state;
    if (!state.decoder) return GST_FLOW_NOT_NEGOTIATED;
    if (!GST_CLOCK_TIME_IS_VALID(state.first_pts)) state.first_pts = GST_BUFFER_PTS(input);
    const std::size_t bytes = gst_buffer_get_size(input);
    if (bytes == 0) return fill_gap(self, input);
    const std::optional<kw::PayloadFrames> frames = kw_whole_frames(state.mode, bytes);
    if (!frames) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE,
                          ("A %zu-byte buffer is not whole %s frames (%zu bytes each%s).", bytes,
                           kw_mode_nick(state.mode), state.info.bytes_per_frame,
                           state.info.variable_rate ? ", one per buffer, or 1 byte" : ""),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    return decode_frames(self, input, *frames);
}

// Notes whether a GAP reports lost data before the base class turns it into an empty buffer.
gboolean kw_dec_sink_event(GstAudioDecoder* decoder, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_GAP) {
        GstGapFlags flags{};
        gst_event_parse_gap_flags(event, &flags);
        GST_KW_DEC(decoder)->state.gap_is_loss = (flags & GST_GAP_FLAG_MISSING_DATA) != 0;
    }
    return GST_AUDIO_DECODER_CLASS(gst_kw_dec_parent_class)->sink_event(decoder, event);
}

// A flushing seek starts the stream anew; a soft flush (a DISCONT, as after a lost packet)
// keeps the decoder's state, so that the loss is concealed from it.
void kw_dec_flush(GstAudioDecoder* decoder, gboolean hard) {
    DecState& state = GST_KW_DEC(decoder)->state;
    if (hard && state.decoder) {
        kw_decoder_reset(state.decoder.get());
        restart_output(state);
    }
}

// With the delay trimmed, output sample n stands for input sample n: its time is the stream's
// first input time plus n samples, so that the audio lines up with the input's timestamps.
GstFlowReturn kw_dec_pre_push(GstAudioDecoder* decoder, GstBuffer** buffer) {
    DecState& state = GST_KW_DEC(decoder)->state;
    const guint64 samples = gst_buffer_get_size(*buffer) / 2;
    if (state.trim_delay && GST_CLOCK_TIME_IS_VALID(state.first_pts)) {
        const auto rate = static_cast<guint64>(state.info.sample_rate);
        *buffer = gst_buffer_make_writable(*buffer);
        GST_BUFFER_PTS(*buffer) =
            state.first_pts + gst_util_uint64_scale(state.samples_pushed, GST_SECOND, rate);
        GST_BUFFER_DURATION(*buffer) =
            gst_util_uint64_scale(state.samples_pushed + samples, GST_SECOND, rate) -
            gst_util_uint64_scale(state.samples_pushed, GST_SECOND, rate);
    }
    state.samples_pushed += samples;
    return GST_FLOW_OK;
}

gboolean kw_dec_stop(GstAudioDecoder* decoder) {
    GST_KW_DEC(decoder)->state.decoder.reset();
    return TRUE;
}

void kw_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = GST_KW_DEC(object);
    if (id == PROP_TRIM_DELAY) {
        GST_OBJECT_LOCK(self);
        if (GST_STATE(self) <= GST_STATE_READY) self->state.trim_delay = g_value_get_boolean(value);
        GST_OBJECT_UNLOCK(self);
        return;
    }
    if (id != PROP_HRIR) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    // The response is read when the stream starts; a running decoder keeps the one it has.
    const char* path = g_value_get_string(value);
    GST_OBJECT_LOCK(self);
    const bool running = GST_STATE(self) > GST_STATE_READY;
    if (!running) self->state.hrir = path != nullptr ? path : "";
    GST_OBJECT_UNLOCK(self);
    if (running) {
        GST_ELEMENT_WARNING(self, CORE, STATE_CHANGE,
                            ("The hrir property changes only in the NULL or READY state; the "
                             "running stream keeps its response."),
                            (nullptr));
    }
}

void kw_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    if (id == PROP_TRIM_DELAY) {
        auto* self = GST_KW_DEC(object);
        GST_OBJECT_LOCK(self);
        g_value_set_boolean(value, self->state.trim_delay);
        GST_OBJECT_UNLOCK(self);
        return;
    }
    if (id != PROP_HRIR) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const std::string path = response_path(GST_KW_DEC(object));
    g_value_set_string(value, path.empty() ? nullptr : path.c_str());
}

void kw_dec_finalize(GObject* object) {
    GST_KW_DEC(object)->state.~DecState();
    G_OBJECT_CLASS(gst_kw_dec_parent_class)->finalize(object);
}

} // namespace

static void gst_kw_dec_class_init(GstKwDecClass* klass) {
    GST_DEBUG_CATEGORY_INIT(kw_dec_debug, "kwdec", 0, "KWA/KWE decoder");
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = kw_dec_set_property;
    object_class->get_property = kw_dec_get_property;
    object_class->finalize = kw_dec_finalize;
    g_object_class_install_property(
        object_class, PROP_HRIR,
        g_param_spec_string("hrir", "Head-related impulse response",
                            "WAV file (16-bit PCM, stereo, 48 kHz; the left channel is used) "
                            "of the response the 3D modes filter with",
                            nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));

    g_object_class_install_property(
        object_class, PROP_TRIM_DELAY,
        g_param_spec_boolean(
            "trim-delay", "Trim the codec delay",
            "Drop the codec's delay (kw_mode_delay samples) from the start of the stream, so that "
            "output sample n is input sample n at the input's time (as opusdec trims its "
            "pre-skip); off, the output is the library's samples as they come, as the programs "
            "and pjmedia give them",
            TRUE,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                     GST_PARAM_MUTABLE_READY)));

    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, kw_coded_caps_all()));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, kw_pcm_caps_all()));
    gst_element_class_set_static_metadata(
        element_class, "KWA/KWE audio decoder", "Codec/Decoder/Audio",
        "Decodes KWA and KWE frames (the mode from the caps) to 16-bit mono audio; conceals "
        "lost frames (packet loss concealment) and plays frames not sent",
        "kwcodecs project");

    auto* base_class = GST_AUDIO_DECODER_CLASS(klass);
    base_class->set_format = kw_dec_set_format;
    base_class->handle_frame = kw_dec_handle_frame;
    base_class->sink_event = kw_dec_sink_event;
    base_class->flush = kw_dec_flush;
    base_class->pre_push = kw_dec_pre_push;
    base_class->stop = kw_dec_stop;
}

static void gst_kw_dec_init(GstKwDec* self) {
    new (&self->state) DecState();
    auto* decoder = GST_AUDIO_DECODER(self);
    // Time without data is always filled, so the output keeps the input's length.
    gst_audio_decoder_set_plc(decoder, TRUE);
    gst_audio_decoder_set_drainable(decoder, TRUE);
}
