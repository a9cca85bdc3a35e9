// What the GstHarness tests of the elements share: a failure count instead of a test framework,
// voiced frames and the library's coding of them, and the samples of an output buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <kwcodec/kwcodec.hpp>

using Samples = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

// Prints what failed unless it holds; failure_count() tells how many did.
void expect(bool holds, const std::string& what);
int failure_count();

// A voiced frame, different for every index.
Samples voiced_frame(unsigned samples, unsigned index);

// The frames the encoder sends in full for `count` frames of voiced audio; frames not sent are
// left out, so decoders given these receive sent frames only.
std::vector<Bytes> coded_frames(kw_mode mode, unsigned count);

// The 16-bit samples of a buffer (none for null), which is unreferenced.
Samples samples_of(GstBuffer* buffer);
