// libFuzzer target of the network-facing GStreamer path: RTP packets from a remote peer through
// rtpkwdepay ! kwdec (the elements linked in and registered statically). The input picks a mode
// and then describes packets: sequence and timestamp steps (any jump, backwards included), the
// marker bit and a payload of any length. Every input must be taken without a crash, and what
// comes out is whole frames of the mode, at most ten minutes of audio per span without data.
#include <gst/check/gstharness.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <kwcodec/kwcodec.h>

#include "gstreamer/kw_dec.h"
#include "gstreamer/kw_rtp_depay.h"

namespace {

// The elements this target drives, once per process.
bool register_elements() {
    gst_init(nullptr, nullptr);
    return gst_element_register(nullptr, "rtpkwdepay", GST_RANK_NONE, GST_TYPE_KW_RTP_DEPAY) &&
           gst_element_register(nullptr, "kwdec", GST_RANK_NONE, GST_TYPE_KW_DEC);
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned byte() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = register_elements();
    if (!registered) std::abort();
    Reader in{data, size};
    kw_mode_info info{};
    // The 3D modes need a response file; their packets are those of the plain 48 kHz modes.
    const auto mode = static_cast<kw_mode>(in.byte() % KW_MODE_COUNT);
    if (kw_mode_get_info(mode, &info) != KW_OK || info.needs_hrir) return 0;

    GstHarness* harness = gst_harness_new_parse("rtpkwdepay ! kwdec trim-delay=false");
    const std::string caps =
        std::string("application/x-rtp, media=(string)audio, clock-rate=(int)") +
        std::to_string(info.sample_rate) + ", encoding-name=(string)" + info.name +
        ", payload=(int)96";
    gst_harness_set_src_caps_str(harness, caps.c_str());

    guint16 seq = 1000;
    guint32 timestamp = 0x10000;
    GstClockTime pts = 0;
    const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
    for (int packets = 0; packets < 64 && !in.done(); ++packets) {
        const unsigned flags = in.byte();
        seq = static_cast<guint16>(seq + 1 + (flags & 0x4 ? in.byte() : 0));
        const unsigned step_frames = flags & 0x8 ? in.byte() | in.byte() << 8 : 1;
        // Any step of the timestamp, whole frames or not, backwards too.
        timestamp += flags & 0x10 ? (in.byte() | in.byte() << 8 | in.byte() << 16 | in.byte() << 24)
                                  : step_frames * info.samples_per_frame;
        pts += step_frames * frame_time;
        std::size_t length = in.byte();
        if (flags & 0x20) length = length * 4 + in.byte() % 4;
        GstBuffer* packet = gst_rtp_buffer_new_allocate(static_cast<guint>(length), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_seq(&rtp, seq);
        gst_rtp_buffer_set_timestamp(&rtp, timestamp);
        gst_rtp_buffer_set_marker(&rtp, (flags & 0x1) != 0);
        auto* payload = static_cast<std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = static_cast<std::uint8_t>(in.byte());
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(packet) = pts;
        if (flags & 0x40) GST_BUFFER_FLAG_SET(packet, GST_BUFFER_FLAG_DISCONT);
        if (gst_harness_push(harness, packet) != GST_FLOW_OK) break;
        while (GstBuffer* out = gst_harness_try_pull(harness)) {
            const std::size_t bytes = gst_buffer_get_size(out);
            gst_buffer_unref(out);
            const std::size_t frame_bytes = info.samples_per_frame * 2;
            if (bytes == 0 || bytes % frame_bytes != 0 || bytes / frame_bytes > 64) std::abort();
        }
    }
    gst_harness_teardown(harness);
    return 0;
}
