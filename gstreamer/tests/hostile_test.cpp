// The elements given what a hostile or careless stream gives them, through GstHarness: a gap of
// days, buffers that are no whole number of frames, a mode changed while running; and the
// behaviours a one-line fault would break unseen: the encoder's GAP times advance, a flushing
// seek restarts the encoder, a soft discontinuity keeps the decoder's state.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gst/check/gstharness.h>
#include <kwcodec/kwcodec.hpp>

#include "harness_support.h"

namespace {

kw_mode_info info_of(kw_mode mode) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    return info;
}

GstBuffer* buffer_of(const void* data, std::size_t bytes, GstClockTime pts, GstClockTime length) {
    GstBuffer* buffer = gst_buffer_new_memdup(data, bytes);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = length;
    return buffer;
}

Bytes bytes_of(GstBuffer* buffer) {
    Bytes bytes;
    if (buffer == nullptr) return bytes;
    bytes.resize(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    gst_buffer_unref(buffer);
    return bytes;
}

// A harness whose element posts to a bus the test reads.
struct Harnessed {
    GstHarness* harness;
    GstBus* bus;
    // `launch` is an element with its properties, as gst-launch-1.0 takes it.
    explicit Harnessed(const char* launch)
        : harness(gst_harness_new_parse(launch)), bus(gst_bus_new()) {
        gst_element_set_bus(harness->element, bus);
    }
    ~Harnessed() {
        gst_harness_teardown(harness);
        gst_object_unref(bus);
    }
    Harnessed(const Harnessed&) = delete;
    Harnessed& operator=(const Harnessed&) = delete;
    // The text of the first message of the type on the bus ("" for none).
    std::string message(GstMessageType type) const {
        GstMessage* message = gst_bus_pop_filtered(bus, type);
        if (message == nullptr) return "";
        GError* error = nullptr;
        if (type == GST_MESSAGE_ERROR) gst_message_parse_error(message, &error, nullptr);
        if (type == GST_MESSAGE_WARNING) gst_message_parse_warning(message, &error, nullptr);
        std::string text = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        gst_message_unref(message);
        return text;
    }
};

std::string coded_caps(const kw_mode_info& info, const char* nick) {
    return std::string("audio/x-kw, mode=(string)") + nick + ", rate=(int)" +
           std::to_string(info.sample_rate) + ", channels=(int)1";
}

std::string pcm_caps(const kw_mode_info& info) {
    return "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)" +
           std::to_string(info.sample_rate) + ", channels=(int)1";
}

// A gap of 10^15 ns (eleven days), lost or not sent: the decoder plays the first ten minutes in
// buffers of about a second, silent once concealment has faded, passes the rest on as a GAP and
// says so; the process does not abort on a 32 GB buffer.
void long_gap_is_bounded(kw_mode mode, const char* nick, bool lost) {
    const kw_mode_info info = info_of(mode);
    const std::string what = std::string(nick) + (lost ? ", lost" : ", not sent") + ": ";
    Harnessed dec("kwdec trim-delay=false");
    gst_harness_set_src_caps_str(dec.harness, coded_caps(info, nick).c_str());
    const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
    GstClockTime time = 0;
    for (const Bytes& frame : coded_frames(mode, 8)) {
        gst_harness_push(dec.harness, buffer_of(frame.data(), frame.size(), time, frame_time));
        gst_buffer_unref(gst_harness_pull(dec.harness));
        time += frame_time;
    }
    const GstClockTime length = 1000000000000000ull;
    GstEvent* gap = gst_event_new_gap(time, length);
    if (lost) gst_event_set_gap_flags(gap, GST_GAP_FLAG_MISSING_DATA);
    gst_harness_push_event(dec.harness, gap);

    const std::size_t filled_frames = 600000 / info.frame_ms;
    std::size_t samples = 0;
    std::size_t largest = 0;
    bool silent_tail = true;
    while (GstBuffer* buffer = gst_harness_try_pull(dec.harness)) {
        const Samples pcm = samples_of(buffer);
        largest = std::max(largest, pcm.size());
        const std::size_t frame_index = samples / info.samples_per_frame;
        if (frame_index >= 256)
            silent_tail = silent_tail &&
                          std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 0; });
        samples += pcm.size();
    }
    expect(samples == filled_frames * info.samples_per_frame,
           what + "ten minutes are not filled: " + std::to_string(samples) + " samples");
    expect(largest <= (1000 / info.frame_ms + 1) * info.samples_per_frame,
           what + "a buffer holds more than about a second");
    expect(silent_tail, what + "not silent once concealment has faded");
    bool rest_is_gap = false;
    while (GstEvent* event = gst_harness_try_pull_event(dec.harness)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_GAP) {
            GstClockTime start = 0;
            GstClockTime duration = 0;
            gst_event_parse_gap(event, &start, &duration);
            rest_is_gap =
                start == time + filled_frames * frame_time &&
                start + duration == time + (length + frame_time / 2) / frame_time * frame_time;
        }
        gst_event_unref(event);
    }
    expect(rest_is_gap, what + "the rest of the span is not passed on as a GAP");
    expect(dec.message(GST_MESSAGE_WARNING).find("without data") != std::string::npos,
           what + "no warning says the span was cut");
}

// A buffer that is no whole number of the mode's frames is an error naming mode and size,
// never silence.
void partial_frames_are_refused() {
    struct Case {
        kw_mode mode;
        const char* nick;
        std::size_t bytes;
    };
    constexpr std::array cases{Case{KW_MODE_KWA16V6, "kwa16v6", 182},
                               Case{KW_MODE_KWA16V6, "kwa16v6", 50},
                               Case{KW_MODE_KWA16V6, "kwa16v6", 74},
                               Case{KW_MODE_KWEV6, "kwev6", 30}, Case{KW_MODE_KWEV6, "kwev6", 14}};
    for (const Case& c : cases) {
        const kw_mode_info info = info_of(c.mode);
        const std::string what = std::string(c.nick) + ", " + std::to_string(c.bytes) + " bytes: ";
        Harnessed dec("kwdec trim-delay=false");
        gst_harness_set_src_caps_str(dec.harness, coded_caps(info, c.nick).c_str());
        const Bytes junk(c.bytes, 0x5A);
        const GstFlowReturn flow = gst_harness_push(
            dec.harness, buffer_of(junk.data(), junk.size(), 0, info.frame_ms * GST_MSECOND));
        expect(flow == GST_FLOW_ERROR, what + "accepted");
        const std::string error = dec.message(GST_MESSAGE_ERROR);
        expect(error.find(std::to_string(c.bytes) + "-byte") != std::string::npos &&
                   error.find(c.nick) != std::string::npos,
               what + "the error does not name size and mode: " + error);
        expect(gst_harness_buffers_in_queue(dec.harness) == 0, what + "audio came out");
    }
}

// Pushes voiced frames into kwenc from `time` on; returns the coded frames that came out.
std::vector<Bytes> encode_frames(GstHarness* enc, const kw_mode_info& info, unsigned first,
                                 unsigned count, GstClockTime& time) {
    const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
    std::vector<Bytes> coded;
    for (unsigned i = first; i < first + count; ++i) {
        const Samples pcm = voiced_frame(info.samples_per_frame, i);
        gst_harness_push(enc, buffer_of(pcm.data(), pcm.size() * 2, time, frame_time));
        time += frame_time;
        while (GstBuffer* buffer = gst_harness_try_pull(enc))
            coded.push_back(bytes_of(buffer));
    }
    return coded;
}

// The mode stays while the encoder runs: the change is refused with a warning, and coding goes
// on in the running mode.
void mode_stays_while_running() {
    const kw_mode_info info = info_of(KW_MODE_KWA16V6);
    Harnessed enc("kwenc");
    gst_harness_set_src_caps_str(enc.harness, pcm_caps(info).c_str());
    GstClockTime time = 0;
    encode_frames(enc.harness, info, 0, 3, time);
    GstElement* kwenc = gst_harness_find_element(enc.harness, "kwenc");
    g_object_set(kwenc, "mode", KW_MODE_KWA48V6, nullptr);
    int mode = -1;
    g_object_get(kwenc, "mode", &mode, nullptr);
    gst_object_unref(kwenc);
    expect(mode == KW_MODE_KWA16V6, "kwenc: the mode changed while running");
    expect(enc.message(GST_MESSAGE_WARNING).find("NULL or READY") != std::string::npos,
           "kwenc: no warning for a mode change while running");
    const auto coded = encode_frames(enc.harness, info, 3, 4, time);
    expect(!coded.empty() &&
               std::all_of(coded.begin(), coded.end(),
                           [&](const Bytes& f) { return f.size() == info.bytes_per_frame; }),
           "kwenc: coding did not go on in the running mode");
}

// Frames not sent become GAP events one frame after another.
void gap_times_advance() {
    const kw_mode_info info = info_of(KW_MODE_KWA16V6);
    Harnessed enc("kwenc");
    gst_harness_set_src_caps_str(enc.harness, pcm_caps(info).c_str());
    const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
    const Samples silence(info.samples_per_frame, 0);
    for (unsigned i = 0; i < 3; ++i) {
        gst_harness_push(enc.harness,
                         buffer_of(silence.data(), silence.size() * 2, i * frame_time, frame_time));
    }
    std::vector<GstClockTime> starts;
    while (GstEvent* event = gst_harness_try_pull_event(enc.harness)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_GAP) {
            GstClockTime start = 0;
            gst_event_parse_gap(event, &start, nullptr);
            starts.push_back(start);
        }
        gst_event_unref(event);
    }
    expect(starts == std::vector<GstClockTime>{0, frame_time, 2 * frame_time},
           "kwenc: the GAP events of frames not sent do not follow one another");
}

void push_flush(GstHarness* harness) {
    gst_harness_push_event(harness, gst_event_new_flush_start());
    gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_harness_push_event(harness, gst_event_new_segment(&segment));
}

// After a flushing seek the encoder codes as a new one: the same input gives the same frames.
void flush_restarts_encoder() {
    for (kw_mode mode : {KW_MODE_KWA16V6, KW_MODE_KWEV6}) {
        const kw_mode_info info = info_of(mode);
        const std::string launch = std::string("kwenc mode=") + info.name;
        Harnessed enc(launch.c_str());
        gst_harness_set_src_caps_str(enc.harness, pcm_caps(info).c_str());
        GstClockTime time = 0;
        const auto first = encode_frames(enc.harness, info, 0, 12, time);
        push_flush(enc.harness);
        time = 0;
        const auto again = encode_frames(enc.harness, info, 0, 12, time);
        expect(!first.empty() && first == again,
               std::string(info.name) + ": after a flushing seek the encoder does not restart");
    }
}

// A DISCONT after a lost frame keeps the decoder's state, whether the loss came as a GAP
// (concealed) or not at all (a soft flush, without a GAP): the next frame decodes as the library
// decodes it after the same frames.
void discont_keeps_decoder_state() {
    for (kw_mode mode : {KW_MODE_KWA16V6, KW_MODE_KWEV6}) {
        for (bool with_gap : {true, false}) {
            const kw_mode_info info = info_of(mode);
            const auto frames = coded_frames(mode, 12);
            const std::size_t lost = frames.size() - 2;
            kw::DecoderPtr decoder;
            kw::make_decoder(mode, nullptr, decoder);
            Samples expected(info.samples_per_frame);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (i == lost && !with_gap) continue;
                if (i == lost) {
                    kw_conceal(decoder.get(), expected.data(), expected.size());
                } else {
                    kw_decode(decoder.get(), frames[i].data(), frames[i].size(), expected.data(),
                              expected.size());
                }
            }

            Harnessed dec("kwdec trim-delay=false");
            gst_harness_set_src_caps_str(
                dec.harness, coded_caps(info, mode == KW_MODE_KWEV6 ? "kwev6" : "kwa16v6").c_str());
            const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const GstClockTime time = i * frame_time;
                if (i == lost) {
                    if (!with_gap) continue;
                    GstEvent* gap = gst_event_new_gap(time, frame_time);
                    gst_event_set_gap_flags(gap, GST_GAP_FLAG_MISSING_DATA);
                    gst_harness_push_event(dec.harness, gap);
                    continue;
                }
                GstBuffer* buffer = buffer_of(frames[i].data(), frames[i].size(), time, frame_time);
                if (i == lost + 1) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
                gst_harness_push(dec.harness, buffer);
            }
            Samples got;
            while (GstBuffer* buffer = gst_harness_try_pull(dec.harness))
                got = samples_of(buffer);
            expect(got == expected, std::string(info.name) +
                                        (with_gap ? ": a DISCONT after a lost GAP"
                                                  : ": a DISCONT after a frame gone") +
                                        " reset the decoder");
        }
    }
}

// With the delay trimmed (the default), the output starts at the input's first time and runs on
// without a hole, even where the trim takes a whole first frame (KWE: 323 samples of 320).
void trimmed_output_lines_up() {
    for (kw_mode mode : {KW_MODE_KWEV6, KW_MODE_KWA16V6}) {
        const kw_mode_info info = info_of(mode);
        const auto frames = coded_frames(mode, 10);
        Harnessed dec("kwdec");
        gst_harness_set_src_caps_str(
            dec.harness, coded_caps(info, mode == KW_MODE_KWEV6 ? "kwev6" : "kwa16v6").c_str());
        const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
        const GstClockTime start = 5 * GST_SECOND;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            gst_harness_push(dec.harness, buffer_of(frames[i].data(), frames[i].size(),
                                                    start + i * frame_time, frame_time));
        }
        GstClockTime next = start;
        std::size_t samples = 0;
        bool contiguous = true;
        while (GstBuffer* buffer = gst_harness_try_pull(dec.harness)) {
            contiguous = contiguous && GST_BUFFER_PTS(buffer) == next;
            next = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
            samples += gst_buffer_get_size(buffer) / 2;
            gst_buffer_unref(buffer);
        }
        const std::string name = info.name;
        expect(contiguous, name + ": trimmed output does not start at the input's time and run on");
        expect(samples == frames.size() * info.samples_per_frame - info.delay_samples,
               name + ": not exactly the delay was trimmed");
    }
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    long_gap_is_bounded(KW_MODE_KWA16V6, "kwa16v6", true);
    long_gap_is_bounded(KW_MODE_KWEV6, "kwev6", false);
    partial_frames_are_refused();
    mode_stays_while_running();
    gap_times_advance();
    flush_restarts_encoder();
    discont_keeps_decoder_state();
    trimmed_output_lines_up();
    std::printf("%s\n",
                failure_count() == 0 ? "hostile input: all cases passed" : "hostile input: failed");
    return failure_count() == 0 ? 0 : 1;
}
