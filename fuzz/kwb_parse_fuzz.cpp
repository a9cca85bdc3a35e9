// libFuzzer target of the GStreamer .kwb path: any bytes as a file through kwbparse ! kwdec (the
// elements linked in and registered statically), fed in pieces of any size. Every input must be
// read or refused without a crash, and what comes out is whole frames of the file's mode.
#include <gst/check/gstharness.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gstreamer/kw_dec.h"
#include "gstreamer/kw_kwb.h"

namespace {

bool register_elements() {
    gst_init(nullptr, nullptr);
    return gst_element_register(nullptr, "kwbparse", GST_RANK_NONE, GST_TYPE_KW_KWB_PARSE) &&
           gst_element_register(nullptr, "kwdec", GST_RANK_NONE, GST_TYPE_KW_DEC);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = register_elements();
    if (!registered || size == 0) return 0;
    GstHarness* harness = gst_harness_new_parse("kwbparse ! kwdec trim-delay=false");
    gst_harness_set_src_caps_str(harness, "application/x-kwb");
    // The first byte sets the size of the pieces the file arrives in.
    const std::size_t piece = 1 + data[0] % 64;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t bytes = at + piece <= size ? piece : size - at;
        if (gst_harness_push(harness, gst_buffer_new_memdup(data + at, bytes)) != GST_FLOW_OK)
            break;
        while (GstBuffer* out = gst_harness_try_pull(harness)) {
            const std::size_t got = gst_buffer_get_size(out);
            gst_buffer_unref(out);
            // 64 samples divide every mode's frame (256, 320, 512, 1024 or 1536 samples).
            if (got == 0 || got % 128 != 0) std::abort();
        }
    }
    gst_harness_push_event(harness, gst_event_new_eos());
    gst_harness_teardown(harness);
    return 0;
}
