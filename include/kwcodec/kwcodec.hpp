// The codec library for C++ callers: owning handles over the C objects (freed on scope exit),
// spans for frames and samples, and errors as the C statuses (KW_OK or a negative kw_status,
// which kw_strerror names). Header only, over kwcodec.h; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kwcodec/kwcodec.h"

namespace kw {

struct EncoderDeleter {
    void operator()(kw_encoder* encoder) const noexcept { kw_encoder_destroy(encoder); }
};
struct DecoderDeleter {
    void operator()(kw_decoder* decoder) const noexcept { kw_decoder_destroy(decoder); }
};
// Owning handles: null, or an object of kw_*_create that is destroyed with its handle.
using EncoderPtr = std::unique_ptr<kw_encoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<kw_decoder, DecoderDeleter>;

// What a mode is (see kw_mode_info); empty for a value that names no mode.
inline std::optional<kw_mode_info> mode_info(kw_mode mode) {
    kw_mode_info info{};
    if (kw_mode_get_info(mode, &info) != KW_OK) return std::nullopt;
    return info;
}

// The mode an encoding name (whole, any case) names; empty when none does.
inline std::optional<kw_mode> mode_from_name(const char* name) {
    kw_mode mode{};
    if (kw_mode_from_name(name, &mode) != KW_OK) return std::nullopt;
    return mode;
}

// A new encoder of the mode into encoder (null on failure). KW_OK or the status of
// kw_encoder_create.
inline int make_encoder(kw_mode mode, EncoderPtr& encoder) {
    kw_encoder* made = nullptr;
    const int status = kw_encoder_create(mode, &made);
    encoder.reset(made);
    return status;
}

// A new decoder of the mode into decoder (null on failure); a 3D mode reads its response from
// hrir_path. KW_OK or the status of kw_decoder_create.
inline int make_decoder(kw_mode mode, const char* hrir_path, DecoderPtr& decoder) {
    kw_decoder* made = nullptr;
    const int status = kw_decoder_create(mode, hrir_path, &made);
    decoder.reset(made);
    return status;
}

// The same with the response given as samples (the left channel, 16 bits).
inline int make_decoder(kw_mode mode, std::span<const int16_t> response, DecoderPtr& decoder) {
    kw_decoder* made = nullptr;
    const int status = kw_decoder_create_with_hrir(mode, response.data(), response.size(), &made);
    decoder.reset(made);
    return status;
}

// One frame: the bytes coded into frame (0, 1 or bytes_per_frame) or a negative status.
inline int encode(kw_encoder* encoder, std::span<const int16_t> pcm, std::span<uint8_t> frame) {
    return kw_encode(encoder, pcm.data(), pcm.size(), frame.data(), frame.size());
}
inline int encode(kw_encoder* encoder, std::span<const float> pcm, std::span<uint8_t> frame) {
    return kw_encode_float(encoder, pcm.data(), pcm.size(), frame.data(), frame.size());
}

// One received frame (empty: a frame the encoder did not send) into pcm: the samples written
// or a negative status.
inline int decode(kw_decoder* decoder, std::span<const uint8_t> frame, std::span<int16_t> pcm) {
    return kw_decode(decoder, frame.data(), frame.size(), pcm.data(), pcm.size());
}
inline int decode(kw_decoder* decoder, std::span<const uint8_t> frame, std::span<float> pcm) {
    return kw_decode_float(decoder, frame.data(), frame.size(), pcm.data(), pcm.size());
}

// A frame lost on the way, concealed into pcm: the samples written or a negative status.
inline int conceal(kw_decoder* decoder, std::span<int16_t> pcm) {
    return kw_conceal(decoder, pcm.data(), pcm.size());
}
inline int conceal(kw_decoder* decoder, std::span<float> pcm) {
    return kw_conceal_float(decoder, pcm.data(), pcm.size());
}

// How a received payload divides into frames (see kw_payload_frames).
struct PayloadFrames {
    std::size_t count = 0;
    std::size_t bytes_each = 0;
};
inline std::optional<PayloadFrames> payload_frames(kw_mode mode, std::size_t bytes) {
    PayloadFrames frames;
    if (kw_payload_frames(mode, bytes, &frames.count, &frames.bytes_each) != KW_OK)
        return std::nullopt;
    return frames;
}

} // namespace kw
