// libFuzzer target for the encoder of every mode. The first byte picks the mode; the rest is
// 16-bit PCM, repeated to fill whole frames (up to three). Every frame must code without a fault
// to a length the mode allows (a full frame, nothing, or the KWE one-byte frame) and be taken by
// the mode's decoder. A coded frame depends on the encoder's history and the input alone: a twin
// encoder of each mode, fed every input the first one gets, must give the same bytes, and an
// input whose length is a multiple of 64 also goes through two fresh encoders that must agree
// (making an encoder plans transforms, far slower than coding, hence only some inputs).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr std::size_t kMaxFrames = 3;

// The input's samples repeated to whole frames; an input of no samples is silence. Samples are
// taken as stored (little-endian hosts only, as the codec's own files).
std::vector<int16_t> frames_of(std::span<const uint8_t> bytes, std::size_t frame_samples) {
    const std::size_t samples = bytes.size() / 2;
    const std::size_t frames = std::clamp<std::size_t>(
        (samples + frame_samples - 1) / frame_samples, std::size_t{1}, kMaxFrames);
    std::vector<int16_t> pcm(frames * frame_samples, int16_t{0});
    if (samples == 0) return pcm;
    for (std::size_t at = 0; at < pcm.size(); at += samples) {
        const std::size_t count = std::min(samples, pcm.size() - at);
        std::memcpy(pcm.data() + at, bytes.data(), count * sizeof(int16_t));
    }
    return pcm;
}

bool length_allowed(int length, const kw_mode_info& info) {
    if (length == static_cast<int>(info.bytes_per_frame) || length == 0) return true;
    return info.variable_rate != 0 && length == 1;
}

// Codes every frame; the coded bytes of each frame, prefixed by its length, go to `coded`.
void encode_all(kw_encoder* encoder, const kw_mode_info& info, std::span<const int16_t> pcm,
                std::vector<uint8_t>& coded, kw_decoder* decoder) {
    std::vector<uint8_t> frame(info.bytes_per_frame);
    std::vector<int16_t> out(info.samples_per_frame);
    for (std::size_t at = 0; at < pcm.size(); at += info.samples_per_frame) {
        const int length =
            kw_encode(encoder, pcm.data() + at, info.samples_per_frame, frame.data(), frame.size());
        if (!length_allowed(length, info)) std::abort();
        coded.push_back(static_cast<uint8_t>(length));
        coded.insert(coded.end(), frame.begin(), frame.begin() + length);
        if (decoder == nullptr) continue;
        // A frame that is not sent is a loss to the KWE receiver, and nothing to parse for KWA.
        const int produced =
            length == 0 && info.variable_rate != 0
                ? kw_conceal(decoder, out.data(), out.size())
                : kw_decode(decoder, frame.data(), static_cast<std::size_t>(length), out.data(),
                            out.size());
        if (produced != static_cast<int>(out.size())) std::abort();
    }
}

// The second encoder of a mode, which sees the same inputs as fuzz::shared_encoder.
kw_encoder* twin_encoder(kw_mode mode) {
    static std::array<fuzz::EncoderPtr, fuzz::kModeCount> twins;
    fuzz::EncoderPtr& slot = twins[static_cast<std::size_t>(mode)];
    if (!slot) slot = fuzz::make_encoder(mode);
    return slot.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const kw_mode mode = fuzz::mode_at(data[0]);
    const kw_mode_info info = fuzz::info_of(mode);
    const std::vector<int16_t> pcm = frames_of({data + 1, size - 1}, info.samples_per_frame);

    std::vector<uint8_t> coded;
    encode_all(fuzz::shared_encoder(mode), info, pcm, coded, fuzz::shared_decoder(mode));
    std::vector<uint8_t> twin_coded;
    encode_all(twin_encoder(mode), info, pcm, twin_coded, nullptr);
    if (coded != twin_coded) std::abort();

    if (size % 64 == 0) {
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        encode_all(fuzz::make_encoder(mode).get(), info, pcm, first, nullptr);
        encode_all(fuzz::make_encoder(mode).get(), info, pcm, second, nullptr);
        if (first != second) std::abort();
    }
    return 0;
}
