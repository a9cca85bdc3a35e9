// A stream through the public interface: an encoder and a decoder of one mode, fed frame by frame
// with a deterministic test signal; what it produced (coded frames and decoded samples) can be
// compared with another run of the same stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kwcodec/kwcodec.hpp"

namespace codec_test {

using Encoder = kw::EncoderPtr;
using Decoder = kw::DecoderPtr;

// Every mode of the library, in number order.
std::vector<kw_mode> all_modes();

// A short impulse response for the 3D decoders.
const std::vector<int16_t>& test_response();

// Speech-like audio at a mode's rate: partials that glide, a syllable envelope and pauses, so
// that KWE sends full, silent and no frames. `seed` varies pitch and phase.
std::vector<int16_t> test_signal(kw_mode mode, int frames, uint32_t seed);

struct StreamOutput {
    std::vector<uint8_t> coded; // per frame: its length, then its bytes
    std::vector<int16_t> decoded;
    bool operator==(const StreamOutput&) const = default;
};

class Stream {
  public:
    // Creates the encoder and decoder; ok() tells whether both came up.
    Stream(kw_mode mode, uint32_t seed, int frames);
    bool ok() const { return encoder_ && decoder_; }
    bool done() const { return next_frame_ >= frames_; }
    // Codes, decodes (or conceals) the next frame; false when a call failed.
    bool step();
    const StreamOutput& output() const { return output_; }
    kw_mode mode() const { return mode_; }

  private:
    kw_mode mode_;
    kw_mode_info info_{};
    int frames_;
    int next_frame_ = 0;
    std::vector<int16_t> input_;
    Encoder encoder_;
    Decoder decoder_;
    StreamOutput output_;
};

// Codes input frame by frame with encoder (whole frames only) and decodes or conceals each frame
// with decoder, as Stream does; empty output when a call fails.
StreamOutput run_frames(kw_encoder* encoder, kw_decoder* decoder,
                        const std::vector<int16_t>& input);

// The whole stream run alone, start to end.
StreamOutput solo_run(kw_mode mode, uint32_t seed, int frames);

} // namespace codec_test
