// libFuzzer target for the frame decoder of every mode. The first byte picks the mode; the rest
// is decoded once as it is (any length) and once cut or zero-padded to the mode's frame length,
// so the parser sees every input. One decoder per mode lives for the whole run, the 3D ones with
// an impulse response in memory; the output buffers are exactly one frame long, so under the
// sanitizers any write past a frame ends the run.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz_support.h"

namespace {

// Exactly one frame of samples per mode, on the heap.
std::vector<int16_t>& output_for(kw_mode mode) {
    static std::array<std::vector<int16_t>, fuzz::kModeCount> outputs;
    auto& out = outputs[static_cast<std::size_t>(mode)];
    if (out.empty()) out.resize(kw_mode_samples_per_frame(mode));
    return out;
}

// A frame of a length the mode sends decodes to one frame of samples; any other is refused.
void decode_checked(kw_mode mode, std::span<const uint8_t> frame) {
    std::vector<int16_t>& out = output_for(mode);
    const int produced =
        kw_decode(fuzz::shared_decoder(mode), frame.data(), frame.size(), out.data(), out.size());
    const std::size_t full = kw_mode_bytes_per_frame(mode);
    const bool fits =
        frame.empty() || frame.size() == full || (mode == KW_MODE_KWEV6 && frame.size() == 1);
    if (produced != (fits ? static_cast<int>(out.size()) : KW_ERR_FRAME_LENGTH)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const kw_mode mode = fuzz::mode_at(data[0]);
    const std::span<const uint8_t> payload(data + 1, size - 1);
    decode_checked(mode, payload);

    // The same bytes as a frame of the mode's length, in a buffer of exactly that length.
    std::vector<uint8_t> frame(kw_mode_bytes_per_frame(mode), uint8_t{0});
    std::copy_n(payload.begin(), std::min(frame.size(), payload.size()), frame.begin());
    decode_checked(mode, frame);
    return 0;
}
