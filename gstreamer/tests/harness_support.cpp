// The GstHarness tests' shared helpers: failure counting, voiced frames and their coding, and
// samples out of buffers.
#include "harness_support.h"

#include <cstdio>

namespace {
// Shared by expect() and failure_count(); never reset, so it counts every failure since the
// process started.
int failures = 0;
} // namespace

void expect(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
}

int failure_count() {
    return failures;
}

Samples voiced_frame(unsigned samples, unsigned index) {
    Samples pcm(samples);
    for (unsigned i = 0; i < samples; ++i) {
        // The time index runs on across frames, so consecutive indices continue one signal: with
        // 320 samples, index 2 starts at t = 640; the two terms stay within about ±6000, well
        // inside int16.
        const unsigned t = index * samples + i;
        pcm[i] =
            static_cast<int16_t>(6000 * ((t * 7 % 97) / 97.0 - 0.5) + 3000 * ((t % 40) / 40.0));
    }
    return pcm;
}

std::vector<Bytes> coded_frames(kw_mode mode, unsigned count) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    kw::EncoderPtr encoder;
    kw::make_encoder(mode, encoder);
    std::vector<Bytes> frames;
    for (unsigned i = 0; i < count; ++i) {
        Bytes frame(info.bytes_per_frame);
        const Samples pcm = voiced_frame(info.samples_per_frame, i);
        const int bytes =
            kw_encode(encoder.get(), pcm.data(), pcm.size(), frame.data(), frame.size());
        // Skips results of 1 byte or less, including negative ones, so only frames sent in full
        // are kept.
        if (bytes <= 1) continue;
        frame.resize(static_cast<std::size_t>(bytes));
        frames.push_back(frame);
    }
    return frames;
}

Samples samples_of(GstBuffer* buffer) {
    Samples pcm;
    if (buffer == nullptr) return pcm;
    // An odd trailing byte is dropped by the halving.
    pcm.resize(gst_buffer_get_size(buffer) / 2);
    gst_buffer_extract(buffer, 0, pcm.data(), pcm.size() * 2);
    // Takes ownership of the buffer.
    gst_buffer_unref(buffer);
    return pcm;
}
