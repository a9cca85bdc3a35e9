// .kwb files in GStreamer. kwbparse reads the header (magic, version, codec name, rate, frame
// duration), checks every frame record against the mode's sizes and pushes one frame per buffer,
// a record of 0 bytes (a frame not sent) as a GAP event; a damaged or cut file is an element
// error saying what is wrong. kwbmux writes what kwenc (the program) writes for the same frames,
// a GAP becoming records of 0 bytes. All numbers are little-endian.
#include "gstreamer/kw_kwb.h"

#include <gst/base/gstadapter.h>

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "gstreamer/kw_modes.h"

// Initialised in gst_kw_kwb_parse_class_init; GST_CAT_DEFAULT routes the GST_DEBUG family of
// macros in this file to it.
GST_DEBUG_CATEGORY_STATIC(kw_kwb_debug);
#define GST_CAT_DEFAULT kw_kwb_debug

namespace {

// The four bytes a .kwb file opens with: the typefinder and parse_header compare them, and
// write_header emits them.
constexpr std::array<guint8, 4> kMagic = {'K', 'W', 'B', 'F'};
// parse_header accepts only this version, but the typefinder still suggests application/x-kwb, at
// LIKELY, for a matching magic with another version.
constexpr guint16 kVersion = 1;
// A record length field of 0xFFFF marks the end record: the marker is followed by a 4-byte frame
// count, so no frame record can hold 65535 bytes.
constexpr guint16 kEndMarker = 0xFFFF;
// The name-size byte must be 1 to 31; this bound sizes parse_header's buffer, so the longest
// header, 7 + 31 + 6 = 44 bytes, fits in it.
constexpr std::size_t kMaxNameBytes = 31;
// The full header is this, plus the name, plus 6 bytes (a 4-byte rate and a 2-byte frame
// duration).
constexpr std::size_t kFixedHeaderBytes = 4 + 2 + 1; // magic, version, name size

// Each call returns new caps, and the caller holds the reference.
GstCaps* kwb_caps() {
    return gst_caps_new_empty_simple("application/x-kwb");
}

// The frame length in nanoseconds: a frame_ms of 20 gives 20 * 1 000 000 = 20 000 000 ns, the PTS
// step between records.
GstClockTime frame_duration(const kw_mode_info& info) {
    return info.frame_ms * GST_MSECOND;
}

// Assembles width bytes least significant first: {0x34, 0x12} with width 2 gives 0x1234; width
// must not exceed 4, since the result is 32 bits.
guint32 read_le(const guint8* bytes, std::size_t width) {
    guint32 value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<guint32>(bytes[i]) << (8 * i);
    return value;
}

// Only the 7 fixed bytes are peeked; a stream shorter than that, or with other magic, gets no
// suggestion at all.
void kwb_typefind(GstTypeFind* find, gpointer) {
    const guint8* head = gst_type_find_peek(find, 0, kFixedHeaderBytes);
    if (head == nullptr || std::memcmp(head, kMagic.data(), kMagic.size()) != 0) return;
    const bool known = read_le(head + 4, 2) == kVersion;
    GstCaps* caps = kwb_caps();
    gst_type_find_suggest(find, known ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY, caps);
    gst_caps_unref(caps);
}

// ---- kwbparse ----

struct ParseState {
    // Collects incoming buffers until a whole header or record is there, so a record may span any
    // number of buffers.
    GstAdapter* adapter = nullptr;
    // Set once parse_header has flushed the header and pushed caps and segment; until then chain
    // only tries the header.
    bool have_header = false;
    // Set after an end record whose count matched; any byte after it is an error.
    bool ended = false;
    bool failed = false; // an error was posted: nothing more is read or said
    kw_mode mode = KW_MODE_KWA16V6;
    kw_mode_info info{};
    // Also the index each record's PTS comes from and the value the end record's count must equal;
    // records of 0 bytes count too.
    guint64 frames = 0; // records read
    GstPad* sink = nullptr;
    GstPad* src = nullptr;
};

} // namespace

// The C++ state lives inside a GObject instance, whose memory GObject zero-fills without running
// constructors, so init builds it with placement new and finalize destroys it by hand.
struct _GstKwKwbParse {
    GstElement parent;
    ParseState state;
};

G_DEFINE_TYPE(GstKwKwbParse, gst_kw_kwb_parse, GST_TYPE_ELEMENT)

namespace {

// Posts the element error only once: later calls, such as the one at EOS after a failed chain,
// just return GST_FLOW_ERROR.
GstFlowReturn parse_failed(GstKwKwbParse* self, const std::string& why) {
    if (self->state.failed) return GST_FLOW_ERROR;
    self->state.failed = true;
    GST_ELEMENT_ERROR(self, STREAM, DEMUX, ("Cannot read the .kwb stream: %s.", why.c_str()),
                      (nullptr));
    return GST_FLOW_ERROR;
}

// The header, once the adapter holds it: the mode its codec name, rate and frame duration give.
// GST_FLOW_OK with have_header still false means more bytes are needed.
GstFlowReturn parse_header(GstKwKwbParse* self) {
    ParseState& state = self->state;
    const gsize available = gst_adapter_available(state.adapter);
    // Not even the name-size byte yet: nothing is flushed until the whole header is valid, so each
    // retry re-reads it from offset 0.
    if (available < kFixedHeaderBytes) return GST_FLOW_OK;
    // Room for the longest header: 7 fixed bytes, a 31-byte name, 4 rate bytes and 2
    // frame-duration bytes.
    std::array<guint8, kFixedHeaderBytes + kMaxNameBytes + 6> header{};
    gst_adapter_copy(state.adapter, header.data(), 0, kFixedHeaderBytes);
    if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0)
        return parse_failed(self, "not a .kwb file (unknown magic)");
    const guint32 version = read_le(header.data() + 4, 2);
    if (version != kVersion)
        return parse_failed(self, "unsupported .kwb version " + std::to_string(version));
    const std::size_t name_bytes = header[6];
    // Checked before the size is used, so that the second copy stays within the array.
    if (name_bytes == 0 || name_bytes > kMaxNameBytes)
        return parse_failed(self, "malformed codec name");
    // For a 7-byte name: 7 + 7 + 6 = 20 bytes.
    const std::size_t total = kFixedHeaderBytes + name_bytes + 6;
    if (available < total) return GST_FLOW_OK;
    gst_adapter_copy(state.adapter, header.data(), 0, total);
    const std::string name(reinterpret_cast<const char*>(header.data() + kFixedHeaderBytes),
                           name_bytes);
    const guint32 rate = read_le(header.data() + kFixedHeaderBytes + name_bytes, 4);
    const guint32 frame_ms = read_le(header.data() + kFixedHeaderBytes + name_bytes + 4, 2);
    kw_mode mode{};
    // kw_mode_from_name reads a C string, so a name holding a NUL would be matched on its prefix
    // alone; rejecting it keeps the match byte-exact.
    if (name.find('\0') != std::string::npos || kw_mode_from_name(name.c_str(), &mode) != KW_OK)
        return parse_failed(self, "its codec is not a KWA or KWE mode");
    const kw_mode_info info = kw_info(mode);
    // A mode has one rate and one frame duration, and the header must repeat both exactly; a
    // mismatch is reported with both sets of values, not corrected.
    if (rate != info.sample_rate || frame_ms != info.frame_ms) {
        return parse_failed(
            self, std::string(info.name) + " runs at " + std::to_string(info.sample_rate) +
                      " Hz in " + std::to_string(info.frame_ms) + " ms frames, the file says " +
                      std::to_string(rate) + " Hz and " + std::to_string(frame_ms) + " ms");
    }
    // Only now, with every field checked, are the header bytes consumed.
    gst_adapter_flush(state.adapter, total);
    state.mode = mode;
    state.info = info;
    state.have_header = true;
    // Fixed caps, then a TIME segment from zero, go out before any buffer; the caps and segment
    // coming from upstream are dropped in kwb_parse_sink_event.
    GstCaps* caps = kw_coded_caps(mode);
    gst_pad_push_event(state.src, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(state.src, gst_event_new_segment(&segment));
    return GST_FLOW_OK;
}

// A fixed-rate mode takes only full frames, and a variable-rate one also the 1-byte frame; the
// caller checks records of 0 bytes apart from this.
bool frame_fits_mode(const kw_mode_info& info, std::size_t bytes) {
    if (info.variable_rate) return bytes == 1 || bytes == info.bytes_per_frame;
    return bytes == info.bytes_per_frame;
}

// Pushes every whole record the adapter holds.
GstFlowReturn parse_records(GstKwKwbParse* self) {
    ParseState& state = self->state;
    const GstClockTime duration = frame_duration(state.info);
    // The length field is only peeked, so an incomplete record leaves the adapter as it was for
    // the next chain call.
    while (!state.ended && gst_adapter_available(state.adapter) >= 2) {
        std::array<guint8, 6> head{};
        gst_adapter_copy(state.adapter, head.data(), 0, 2);
        const guint32 length = read_le(head.data(), 2);
        // The end record is the 2-byte marker and a 4-byte count, 6 bytes in all; with fewer
        // buffered, wait.
        if (length == kEndMarker) {
            if (gst_adapter_available(state.adapter) < 6) return GST_FLOW_OK;
            gst_adapter_copy(state.adapter, head.data(), 0, 6);
            if (read_le(head.data() + 2, 4) != state.frames)
                return parse_failed(
                    self, "its end record counts " + std::to_string(read_le(head.data() + 2, 4)) +
                              " frames, the file holds " + std::to_string(state.frames));
            gst_adapter_flush(state.adapter, 6);
            state.ended = true;
            break;
        }
        // The size is checked before waiting for the payload, so an impossible length fails at
        // once instead of waiting for bytes.
        if (length != 0 && !frame_fits_mode(state.info, length)) {
            return parse_failed(self, "frame " + std::to_string(state.frames + 1) + " (" +
                                          std::to_string(length) + " bytes) is not one " +
                                          kw_mode_nick(state.mode) + " frame");
        }
        // Incomplete record: both the length field and the payload stay in the adapter.
        if (gst_adapter_available(state.adapter) < 2 + length) return GST_FLOW_OK;
        gst_adapter_flush(state.adapter, 2);
        // The PTS comes from the record's index before it is counted: with 20 ms frames the fourth
        // record (frames 3) starts at 60 ms.
        const GstClockTime time = state.frames * duration;
        ++state.frames;
        // A record of 0 bytes becomes a GAP event of one frame's duration, so time moves on
        // downstream without a buffer.
        if (length == 0) {
            gst_pad_push_event(state.src, gst_event_new_gap(time, duration));
            continue;
        }
        GstBuffer* frame = gst_adapter_take_buffer(state.adapter, length);
        GST_BUFFER_PTS(frame) = time;
        GST_BUFFER_DURATION(frame) = duration;
        const GstFlowReturn flow = gst_pad_push(state.src, frame);
        // Any other flow, such as flushing or not-linked, stops the loop and goes back upstream;
        // the unread records stay in the adapter.
        if (flow != GST_FLOW_OK) return flow;
    }
    // This also catches bytes that arrive after the end: ended is then already true, and the loop
    // is skipped.
    if (state.ended && gst_adapter_available(state.adapter) > 0)
        return parse_failed(self, "bytes follow its end record");
    return GST_FLOW_OK;
}

// The adapter takes the buffer. When the header completes in this call, the records behind it are
// parsed in the same call.
GstFlowReturn kwb_parse_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_KW_KWB_PARSE(parent);
    ParseState& state = self->state;
    // Once an error has been posted, every later buffer is dropped unread.
    if (state.failed) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    gst_adapter_push(state.adapter, buffer);
    if (!state.have_header) {
        const GstFlowReturn flow = parse_header(self);
        // Either an error, or the header is still incomplete; records wait until it is whole.
        if (flow != GST_FLOW_OK || !state.have_header) return flow;
    }
    return parse_records(self);
}

gboolean kwb_parse_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_KW_KWB_PARSE(parent);
    ParseState& state = self->state;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
        // Ours go out with the header: time, from the stream's start.
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_EOS:
        // A stream that ends before a whole header, or before its end record, is an error.
        if (!state.have_header) {
            parse_failed(self, "truncated inside the header");
        } else if (!state.ended) {
            parse_failed(self, "truncated before its end record (after " +
                                   std::to_string(state.frames) + " frames)");
        }
        // After an error the stream has no end to announce: the error ends the pipeline.
        if (state.failed) {
            gst_event_unref(event);
            return TRUE;
        }
        break;
    // Drops the partial bytes held; have_header, ended and frames keep their values.
    case GST_EVENT_FLUSH_STOP:
        gst_adapter_clear(state.adapter);
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

// Resets before chaining up, before any data can flow, so each run expects a header again with the
// count at zero.
GstStateChangeReturn kwb_parse_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        ParseState& state = GST_KW_KWB_PARSE(element)->state;
        gst_adapter_clear(state.adapter);
        state.have_header = false;
        state.ended = false;
        state.failed = false;
        state.frames = 0;
    }
    return GST_ELEMENT_CLASS(gst_kw_kwb_parse_parent_class)->change_state(element, transition);
}

// Pairs with gst_adapter_new and the placement new in init.
void kwb_parse_finalize(GObject* object) {
    ParseState& state = GST_KW_KWB_PARSE(object)->state;
    g_object_unref(state.adapter);
    state.~ParseState();
    G_OBJECT_CLASS(gst_kw_kwb_parse_parent_class)->finalize(object);
}

} // namespace

// The src template allows every mode; the caps on src are fixed per file by parse_header.
static void gst_kw_kwb_parse_class_init(GstKwKwbParseClass* klass) {
    GST_DEBUG_CATEGORY_INIT(kw_kwb_debug, "kwb", 0, ".kwb files");
    G_OBJECT_CLASS(klass)->finalize = kwb_parse_finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = kwb_parse_change_state;
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, kwb_caps()));
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, kw_coded_caps_all()));
    gst_element_class_set_static_metadata(
        element_class, ".kwb demuxer", "Codec/Demuxer/Audio",
        "Reads the .kwb files kwenc writes: one KWA or KWE frame per buffer, a frame not sent as "
        "a GAP event; a frame of the wrong size for its mode, a cut file or bytes after the end "
        "record are errors",
        "kwcodecs project");
}

// Placement new, since the instance memory comes zero-filled from GObject with no constructor run.
static void gst_kw_kwb_parse_init(GstKwKwbParse* self) {
    new (&self->state) ParseState();
    ParseState& state = self->state;
    state.adapter = gst_adapter_new();
    auto* klass = GST_ELEMENT_GET_CLASS(self);
    state.sink =
        gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
    gst_pad_set_chain_function(state.sink, kwb_parse_chain);
    gst_pad_set_event_function(state.sink, kwb_parse_sink_event);
    gst_element_add_pad(GST_ELEMENT(self), state.sink);
    state.src = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
    // src then answers caps queries with the caps set from the header, not with the template.
    gst_pad_use_fixed_caps(state.src);
    gst_element_add_pad(GST_ELEMENT(self), state.src);
}

// ---- kwbmux ----

namespace {

// have_mode is set by a caps event naming a known mode; once header_written is set the mode can no
// longer change; frames counts the records written, those of 0 bytes included, and becomes the end
// record's count.
struct MuxState {
    bool have_mode = false;
    bool header_written = false;
    kw_mode mode = KW_MODE_KWA16V6;
    kw_mode_info info{};
    guint64 frames = 0;
    GstPad* sink = nullptr;
    GstPad* src = nullptr;
};

} // namespace

struct _GstKwKwbMux {
    GstElement parent;
    MuxState state;
};

G_DEFINE_TYPE(GstKwKwbMux, gst_kw_kwb_mux, GST_TYPE_ELEMENT)

namespace {

// Appends width bytes least significant first, the inverse of read_le: 0x1234 with width 2 appends
// 0x34, 0x12.
void put_le(std::string& out, guint32 value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Copies the bytes into a new buffer and pushes it, without timestamps, since the output is a byte
// stream.
GstFlowReturn push_bytes(MuxState& state, const std::string& bytes) {
    return gst_pad_push(state.src, gst_buffer_new_memdup(bytes.data(), bytes.size()));
}

// Called before the first frame, GAP or EOS, because only a caps event makes the mode known; after
// the first call it does nothing, so the header goes out once.
GstFlowReturn write_header(MuxState& state) {
    if (state.header_written) return GST_FLOW_OK;
    GstCaps* caps = kwb_caps();
    gst_pad_push_event(state.src, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    gst_pad_push_event(state.src, gst_event_new_segment(&segment));
    std::string header(kMagic.begin(), kMagic.end());
    put_le(header, kVersion, 2);
    const std::string name = state.info.name;
    // One size byte and then the name: a 7-character name makes a 7 + 7 + 6 = 20-byte header, the
    // total that parse_header computes.
    put_le(header, static_cast<guint32>(name.size()), 1);
    header += name;
    put_le(header, state.info.sample_rate, 4);
    put_le(header, static_cast<guint32>(state.info.frame_ms), 2);
    state.header_written = true;
    return push_bytes(state, header);
}

// A 2-byte length, then the payload; with 0 bytes and null data nothing is appended, which leaves
// the bare record 0x00 0x00 that kwbparse reads as a GAP.
GstFlowReturn write_record(MuxState& state, const guint8* data, std::size_t bytes) {
    std::string record;
    put_le(record, static_cast<guint32>(bytes), 2);
    record.append(reinterpret_cast<const char*>(data), bytes);
    ++state.frames;
    return push_bytes(state, record);
}

// Refuses buffers that come before caps, empty ones, ones longer than a frame and, in fixed-rate
// modes, any other size than one full frame.
GstFlowReturn kwb_mux_chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    auto* self = GST_KW_KWB_MUX(parent);
    MuxState& state = self->state;
    const std::size_t bytes = gst_buffer_get_size(buffer);
    if (!state.have_mode || bytes == 0 || bytes > state.info.bytes_per_frame ||
        (!state.info.variable_rate && bytes != state.info.bytes_per_frame)) {
        GST_ELEMENT_ERROR(
            self, STREAM, MUX,
            ("A %zu-byte buffer is not one %s frame.", bytes, kw_mode_nick(state.mode)), (nullptr));
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    // Header first, then the record; when the header push fails, the buffer is dropped and that
    // flow returned.
    GstFlowReturn flow = write_header(state);
    GstMapInfo map;
    if (flow == GST_FLOW_OK && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        flow = write_record(state, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return flow;
}

gboolean kwb_mux_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    auto* self = GST_KW_KWB_MUX(parent);
    MuxState& state = self->state;
    switch (GST_EVENT_TYPE(event)) {
    // The mode comes from the first structure's mode field; an unknown mode is refused, and so is
    // a change of mode once the header is out, though the same mode sent again is accepted.
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const char* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "mode");
        kw_mode mode{};
        const bool known = name != nullptr && kw_mode_from_name(name, &mode) == KW_OK;
        gst_event_unref(event);
        if (!known || (state.header_written && mode != state.mode)) return FALSE;
        state.mode = mode;
        state.info = kw_info(mode);
        state.have_mode = true;
        return TRUE;
    }
    // The output is bytes; write_header sends its own BYTES segment.
    case GST_EVENT_SEGMENT:
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_GAP: {
        // Frames not sent: a record of 0 bytes for each frame the gap covers.
        GstClockTime duration = GST_CLOCK_TIME_NONE;
        gst_event_parse_gap(event, nullptr, &duration);
        gst_event_unref(event);
        // Before caps there is no frame duration to count by, so the gap is dropped.
        if (!state.have_mode) return TRUE;
        const GstClockTime frame = frame_duration(state.info);
        // Rounded to the nearest frame, and at least one: with 20 ms frames, a 50 ms gap gives (50
        // + 10) / 20 = 3 records and a 5 ms gap gives 0, raised to 1; an unknown duration gives 1.
        const guint64 count = GST_CLOCK_TIME_IS_VALID(duration)
                                  ? std::max<guint64>(1, (duration + frame / 2) / frame)
                                  : 1;
        // A stream that opens with a gap gets its header here.
        if (write_header(state) != GST_FLOW_OK) return FALSE;
        for (guint64 i = 0; i < count; ++i)
            if (write_record(state, nullptr, 0) != GST_FLOW_OK) return FALSE;
        return TRUE;
    }
    case GST_EVENT_EOS: {
        // Marker and frame count, then EOS goes on through the default handler; without caps no
        // byte is written, but EOS is still forwarded.
        if (state.have_mode) {
            write_header(state);
            std::string end;
            put_le(end, kEndMarker, 2);
            put_le(end, static_cast<guint32>(state.frames), 4);
            push_bytes(state, end);
        }
        break;
    }
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

// have_mode false requires a new caps event before frames are taken again; mode and info keep
// their old values until then.
GstStateChangeReturn kwb_mux_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        MuxState& state = GST_KW_KWB_MUX(element)->state;
        state.have_mode = false;
        state.header_written = false;
        state.frames = 0;
    }
    return GST_ELEMENT_CLASS(gst_kw_kwb_mux_parent_class)->change_state(element, transition);
}

// Pairs with the placement new in init; the pads belong to the element, not to the state.
void kwb_mux_finalize(GObject* object) {
    GST_KW_KWB_MUX(object)->state.~MuxState();
    G_OBJECT_CLASS(gst_kw_kwb_mux_parent_class)->finalize(object);
}

} // namespace

// The mirror of kwbparse: coded frames of any mode in, application/x-kwb out.
static void gst_kw_kwb_mux_class_init(GstKwKwbMuxClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = kwb_mux_finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = kwb_mux_change_state;
    gst_element_class_add_pad_template(
        element_class,
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, kw_coded_caps_all()));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, kwb_caps()));
    gst_element_class_set_static_metadata(
        element_class, ".kwb muxer", "Codec/Muxer/Audio",
        "Writes KWA and KWE frames as a .kwb file, the bytes kwenc writes for them (a GAP event "
        "becomes records of frames not sent); kwdec and kwbparse read it",
        "kwcodecs project");
}

static void gst_kw_kwb_mux_init(GstKwKwbMux* self) {
    new (&self->state) MuxState();
    MuxState& state = self->state;
    auto* klass = GST_ELEMENT_GET_CLASS(self);
    state.sink =
        gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
    gst_pad_set_chain_function(state.sink, kwb_mux_chain);
    gst_pad_set_event_function(state.sink, kwb_mux_sink_event);
    gst_element_add_pad(GST_ELEMENT(self), state.sink);
    state.src = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
    // src keeps the kwb caps that write_header sets.
    gst_pad_use_fixed_caps(state.src);
    gst_element_add_pad(GST_ELEMENT(self), state.src);
}

// Registered at PRIMARY rank with the extension kwb; the caps are released after registration.
gboolean kw_kwb_typefind_register(GstPlugin* plugin) {
    GstCaps* caps = kwb_caps();
    const gboolean registered = gst_type_find_register(
        plugin, "application/x-kwb", GST_RANK_PRIMARY, kwb_typefind, "kwb", caps, nullptr, nullptr);
    gst_caps_unref(caps);
    return registered;
}
