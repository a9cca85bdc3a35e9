// kwdec's gaps through GstHarness: a lost frame (a GAP flagged as missing data) is concealed by
// the library; a frame not sent (a GAP without the flag) is what the library makes of 0 bytes,
// silence in a KWA mode; after a flushing seek the decoder starts afresh. Each case is checked
// against the library driven directly.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gst/check/gstharness.h>
#include <kwcodec/kwcodec.hpp>

#include "harness_support.h"

namespace {

// What the library gives for the frames, then one frame in their place after them.
Samples library_gap(kw_mode mode, const std::vector<std::vector<uint8_t>>& frames, bool lost) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    kw::DecoderPtr decoder;
    kw::make_decoder(mode, nullptr, decoder);
    Samples pcm(info.samples_per_frame);
    for (const auto& frame : frames) {
        kw_decode(decoder.get(), frame.data(), frame.size(), pcm.data(), pcm.size());
    }
    if (lost) {
        kw_conceal(decoder.get(), pcm.data(), pcm.size());
    } else {
        kw_decode(decoder.get(), nullptr, 0, pcm.data(), pcm.size());
    }
    return pcm;
}

GstHarness* decoder_harness(const kw_mode_info& info, const char* nick) {
    GstHarness* harness = gst_harness_new_parse("kwdec trim-delay=false");
    const std::string caps = std::string("audio/x-kw, mode=(string)") + nick + ", rate=(int)" +
                             std::to_string(info.sample_rate) + ", channels=(int)1";
    gst_harness_set_src_caps_str(harness, caps.c_str());
    return harness;
}

// Pushes the frames from `time` on; returns the decoded samples and moves `time` past them.
Samples push_frames(GstHarness* harness, const kw_mode_info& info,
                    const std::vector<std::vector<uint8_t>>& frames, GstClockTime& time) {
    const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
    Samples decoded;
    for (const auto& frame : frames) {
        GstBuffer* buffer = gst_buffer_new_memdup(frame.data(), frame.size());
        GST_BUFFER_PTS(buffer) = time;
        GST_BUFFER_DURATION(buffer) = frame_time;
        gst_harness_push(harness, buffer);
        const Samples pcm = samples_of(gst_harness_pull(harness));
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        time += frame_time;
    }
    return decoded;
}

// kwdec's output for the frames and then a GAP of one frame.
Samples element_gap(kw_mode mode, const std::vector<std::vector<uint8_t>>& frames, bool lost,
                    const char* nick) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    GstHarness* harness = decoder_harness(info, nick);
    const GstClockTime frame_time = info.frame_ms * GST_MSECOND;
    GstClockTime time = 0;
    push_frames(harness, info, frames, time);
    GstEvent* gap = gst_event_new_gap(time, frame_time);
    if (lost) gst_event_set_gap_flags(gap, GST_GAP_FLAG_MISSING_DATA);
    gst_harness_push_event(harness, gap);
    const Samples pcm = samples_of(gst_harness_try_pull(harness));
    gst_harness_teardown(harness);
    return pcm;
}

// kwdec's output for the frames after the frames and a flushing seek.
Samples element_after_flush(kw_mode mode, const std::vector<std::vector<uint8_t>>& frames,
                            const char* nick) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    GstHarness* harness = decoder_harness(info, nick);
    GstClockTime time = 0;
    push_frames(harness, info, frames, time);
    gst_harness_push_event(harness, gst_event_new_flush_start());
    gst_harness_push_event(harness, gst_event_new_flush_stop(TRUE));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_harness_push_event(harness, gst_event_new_segment(&segment));
    time = 0;
    const Samples pcm = push_frames(harness, info, frames, time);
    gst_harness_teardown(harness);
    return pcm;
}

// What a new decoder gives for the frames.
Samples library_fresh(kw_mode mode, const std::vector<std::vector<uint8_t>>& frames) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    kw::DecoderPtr decoder;
    kw::make_decoder(mode, nullptr, decoder);
    Samples decoded(frames.size() * info.samples_per_frame);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        kw_decode(decoder.get(), frames[i].data(), frames[i].size(),
                  decoded.data() + i * info.samples_per_frame, info.samples_per_frame);
    }
    return decoded;
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    struct Case {
        kw_mode mode;
        const char* nick;
        bool lost;
    };
    constexpr std::array cases{
        Case{KW_MODE_KWEV6, "kwev6", true},     Case{KW_MODE_KWEV6, "kwev6", false},
        Case{KW_MODE_KWA16V6, "kwa16v6", true}, Case{KW_MODE_KWA16V6, "kwa16v6", false},
        Case{KW_MODE_KWAV6, "kwav6", true},
    };
    for (const Case& c : cases) {
        const auto frames = coded_frames(c.mode, 12);
        expect(frames.size() >= 3, std::string(c.nick) + ": too few frames sent");
        const Samples expected = library_gap(c.mode, frames, c.lost);
        const Samples got = element_gap(c.mode, frames, c.lost, c.nick);
        const std::string what = std::string(c.nick) + (c.lost ? ", lost frame" : ", not sent");
        expect(got == expected, what + ": the gap's frame differs from the library's");
        // Only a KWA frame not sent is silence; every concealed frame carries sound on.
        const bool silent = !c.lost && c.mode != KW_MODE_KWEV6;
        const bool any_sound =
            std::any_of(got.begin(), got.end(), [](int16_t s) { return s != 0; });
        expect(any_sound != silent, what + (silent ? ": not silence" : ": concealed as silence"));
    }
    for (const Case& c : cases) {
        if (!c.lost) continue; // one flush case per mode
        const auto frames = coded_frames(c.mode, 12);
        expect(element_after_flush(c.mode, frames, c.nick) == library_fresh(c.mode, frames),
               std::string(c.nick) + ": after a flush the decoder does not start afresh");
    }
    std::printf("%s\n",
                failure_count() == 0 ? "kwdec gaps: all cases passed" : "kwdec gaps: failed");
    return failure_count() == 0 ? 0 : 1;
}
