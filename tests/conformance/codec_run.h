// One codec over one input through pjmedia's codec manager, driven frame by frame the way the
// `test` program drives it, run in a child process so that no codec state of an earlier case
// (the KWE rate control keeps counters across allocations) can reach it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "conformance/conformance_inputs.h"

namespace conformance {

struct CodecRunHashes {
    std::string error;     // empty when the run succeeded
    std::string bitstream; // SHA-256 of every frame as a 2-byte little-endian length and its bytes
    std::string pcm;       // SHA-256 of the decoded samples as little-endian int16
};

// Allocates exactly one codec, in a fresh child process, with the current directory as the
// 3D modes' hrir.wav location.
CodecRunHashes run_codec_in_child(const CodecCase& codec, std::span<const int16_t> input);

} // namespace conformance
