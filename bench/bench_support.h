// What the codec benchmarks share: a deterministic voiced test signal, and streams of the public
// interface (an encoder and a decoder of one mode walking that signal frame by frame).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kwcodec/kwcodec.hpp"

namespace bench {

// `seconds` of a voiced sound at `sample_rate`: a few harmonics of a pitch that glides slowly
// up and down, plus a little noise. The same arguments always give the same samples.
std::vector<int16_t> voiced_signal(int32_t sample_rate, double seconds);

// The left channel of a short decaying response for the 3D decoders.
std::span<const int16_t> bench_response();

// An encoder and a decoder of one mode over the test signal, which wraps round at its end.
class Stream {
  public:
    Stream(kw_mode mode, const std::vector<int16_t>& signal);
    bool ok() const { return encoder_ && decoder_; }
    // Codes the next frame and decodes it (KWE: conceals a frame left out). Returns the bytes
    // the encoder produced.
    int step();
    const kw_mode_info& info() const { return info_; }

  private:
    kw_mode_info info_{};
    kw::EncoderPtr encoder_;
    kw::DecoderPtr decoder_;
    const std::vector<int16_t>& signal_;
    std::size_t position_ = 0;
    std::vector<uint8_t> frame_;
    std::vector<int16_t> decoded_;
};

} // namespace bench
