// The test streams of the public-interface tests: signal, response and the frame loop.
#include "stream_runner.h"

#include <cmath>
#include <numbers>

namespace codec_test {

// Relies on the mode enumeration running without gaps from 0 to KW_MODE_COUNT - 1, since every
// integer in that range is cast to a kw_mode.
std::vector<kw_mode> all_modes() {
    std::vector<kw_mode> modes;
    for (int m = 0; m < KW_MODE_COUNT; ++m)
        modes.push_back(static_cast<kw_mode>(m));
    return modes;
}

// Built once, on the first call, as a function-local static, so concurrent first calls from the
// thread test are serialised by the language and every decoder gets the same taps. Tap k is
// 20000·e^(−0.08k)·cos(0.7k), truncated to int16: tap 0 is 20000, and tap 10 is about
// 20000·0.449·0.754 ≈ 6775.
const std::vector<int16_t>& test_response() {
    static const std::vector<int16_t> response = [] {
        std::vector<int16_t> taps(96);
        for (std::size_t k = 0; k < taps.size(); ++k)
            taps[k] = static_cast<int16_t>(20000.0 * std::exp(-0.08 * k) * std::cos(0.7 * k));
        return taps;
    }();
    return response;
}

// Same mode, frame count and seed always give the same samples, and the interleaving tests depend
// on that. The fundamental is f0 = 110 + 23·(seed mod 7), so seed 1 gives 133 Hz and seed 9 gives
// 156 Hz. Six harmonics with weights 1/h sum to at most 2.45, so |sample| ≤ 9000·2.45 + 200 ≈
// 22250 and the int16 cast stays in range.
std::vector<int16_t> test_signal(kw_mode mode, int frames, uint32_t seed) {
    const double rate = kw_mode_sample_rate(mode);
    const std::size_t count = static_cast<std::size_t>(frames) * kw_mode_samples_per_frame(mode);
    std::vector<int16_t> samples(count);
    const double f0 = 110.0 + 23.0 * (seed % 7);
    uint32_t noise = seed * 2654435761u + 1u;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        // Each 0.9 s cycle is voiced for 0.55 s under a half-sine envelope and exactly zero for
        // 0.35 s, because both the tone and the hiss are multiplied by the envelope. The seed
        // shifts where the cycle starts.
        const double syllable = std::fmod(t + 0.05 * seed, 0.9);
        const double envelope =
            syllable < 0.55 ? std::sin(std::numbers::pi * syllable / 0.55) : 0.0;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2.0 * std::numbers::pi * f0 * h * (1.0 + 0.1 * t) * t + h * seed) / h;
        // A 32-bit linear congruential step that wraps modulo 2^32 through unsigned arithmetic.
        // Its top 16 bits are scaled to hiss in [−200, 200).
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 400.0;
        samples[n] = static_cast<int16_t>(envelope * 9000.0 * v + envelope * hiss);
    }
    return samples;
}

// The whole signal is made up front in the initializer. Create failures are not checked here: a
// failed create leaves its pointer null, and ok() reports that afterwards.
Stream::Stream(kw_mode mode, uint32_t seed, int frames)
    : mode_(mode), frames_(frames), input_(test_signal(mode, frames, seed)) {
    kw_mode_get_info(mode, &info_);
    kw_encoder* encoder = nullptr;
    kw_decoder* decoder = nullptr;
    kw_encoder_create(mode, &encoder);
    // Modes flagged needs_hrir get the shared 96-tap test response. Every other mode's decoder is
    // created with nullptr.
    if (info_.needs_hrir != 0) {
        const auto& response = test_response();
        kw_decoder_create_with_hrir(mode, response.data(), response.size(), &decoder);
    } else {
        kw_decoder_create(mode, nullptr, &decoder);
    }
    encoder_.reset(encoder);
    decoder_.reset(decoder);
}

// Call only while ok() and !done(): the frame is read at next_frame_·spf with no bounds check. The
// index advances before any call can fail, so a failed frame is not retried.
bool Stream::step() {
    const std::size_t spf = info_.samples_per_frame;
    const int16_t* pcm = input_.data() + static_cast<std::size_t>(next_frame_++) * spf;
    std::vector<uint8_t> frame(info_.bytes_per_frame);
    const int bytes = kw_encode(encoder_.get(), pcm, spf, frame.data(), frame.size());
    if (bytes < 0) return false;
    // A frame is stored as one length byte followed by its payload. A 20-byte frame appends 20 and
    // then the 20 bytes; an empty frame appends only 0.
    output_.coded.push_back(static_cast<uint8_t>(bytes));
    output_.coded.insert(output_.coded.end(), frame.begin(), frame.begin() + bytes);

    // The buffer is zero-filled, so an empty frame in a mode without variable_rate is neither
    // decoded nor concealed. It adds spf zero samples, because samples stays at spf.
    std::vector<int16_t> out(spf, 0);
    int samples = static_cast<int>(spf);
    if (bytes > 0) {
        samples = kw_decode(decoder_.get(), frame.data(), static_cast<std::size_t>(bytes),
                            out.data(), out.size());
    } else if (info_.variable_rate != 0) {
        samples = kw_conceal(decoder_.get(), out.data(), out.size());
    }
    // A negative error counts as a failure here, and so does any short count. The coded bytes of
    // this frame have already been appended by this point.
    if (samples != static_cast<int>(spf)) return false;
    output_.decoded.insert(output_.decoded.end(), out.begin(), out.end());
    return true;
}

// The mode comes from the encoder. Only whole frames are coded: with spf 160 and 500 samples, the
// frames at 0, 160 and 320 are coded and the last 20 samples are dropped. Unlike Stream::step, an
// empty frame in a mode without variable_rate goes to kw_decode with length 0.
StreamOutput run_frames(kw_encoder* encoder, kw_decoder* decoder,
                        const std::vector<int16_t>& input) {
    // KW_MODE_COUNT is only a starting value that kw_encoder_mode overwrites. On failure an empty
    // StreamOutput is returned, the same value an input shorter than one frame gives.
    kw_mode mode = KW_MODE_COUNT;
    kw_mode_info info{};
    if (kw_encoder_mode(encoder, &mode) != KW_OK || kw_mode_get_info(mode, &info) != KW_OK)
        return {};
    const std::size_t spf = info.samples_per_frame;
    StreamOutput output;
    std::vector<uint8_t> frame(info.bytes_per_frame);
    std::vector<int16_t> out(spf);
    for (std::size_t at = 0; at + spf <= input.size(); at += spf) {
        const int bytes = kw_encode(encoder, input.data() + at, spf, frame.data(), frame.size());
        if (bytes < 0) return {};
        output.coded.push_back(static_cast<uint8_t>(bytes));
        output.coded.insert(output.coded.end(), frame.begin(), frame.begin() + bytes);
        const bool lost = bytes == 0 && info.variable_rate != 0;
        const int samples = lost ? kw_conceal(decoder, out.data(), out.size())
                                 : kw_decode(decoder, frame.data(), static_cast<std::size_t>(bytes),
                                             out.data(), out.size());
        if (samples != static_cast<int>(spf)) return {};
        output.decoded.insert(output.decoded.end(), out.begin(), out.end());
    }
    return output;
}

// Stops at the first failed step, so the output ends with that frame's coded bytes. A stream whose
// encoder or decoder did not come up returns an empty output.
StreamOutput solo_run(kw_mode mode, uint32_t seed, int frames) {
    Stream stream(mode, seed, frames);
    while (stream.ok() && !stream.done() && stream.step()) {
    }
    return stream.output();
}

} // namespace codec_test
