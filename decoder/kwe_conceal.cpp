// KWE receiver: decodes full frames, turns the one-byte frame into silence, and stands in for a
// frame that never arrived by replaying the last decoded signal through overlap-add, low-pass
// and conversion; after run_limit losses in a row the output goes silent until a frame arrives.
#include <algorithm>

#include "decoder/decode_frame.h"
#include "decoder/synthesis.h"
#include "decoder/decoder_state.h"
#include "engine/kwe_state.h"

namespace {

// The engine holds a KWE configuration whose buffers exist. The codec's recover reaches here
// without checking.
bool kwe_buffers_exist(const DecoderState& engine) {
    return engine.ready != 0 && engine.conceal.saved != nullptr;
}

std::span<double> saved_output(DecoderState& engine) {
    return {engine.conceal.saved.get(), static_cast<std::size_t>(engine.mode->fft_size())};
}

} // namespace

void conceal_frame(DecoderState& engine, std::span<const double> saved, std::span<int16_t> out) {
    // Reads the saved signal where it is; the saved copy stays as it was for further losses.
    overlap_add(engine, saved.data());
    if (engine.mode->output_lowpass) apply_lowpass(engine);
    store_pcm(engine, out);
}

void kwe_silence_frame(KweRateControl& kwe, DecoderState& engine, std::span<int16_t> out,
                       int after_loss) {
    if (!kwe_buffers_exist(engine)) return;
    std::ranges::fill(
        out.first(std::min(out.size(), static_cast<std::size_t>(engine.mode->frame_length))),
        int16_t{0});
    std::ranges::fill(saved_output(engine), 0.0);
    lowpass_reset(engine);
    decoder_overlap_reset(engine);
    if (after_loss == 1) {
        // Stays at run_limit: every further loss is muted too.
        if (kwe.lost_count < kwe.run_limit) kwe.lost_count += 1;
    } else {
        kwe.lost_count = 0;
    }
}

void kwe_receiver_start(KweRateControl& kwe) {
    kwe.run_limit = 255;
    kwe.lost_count = 0;
    kwe.kwe_ready = 1;
}

void kwe_decode(KweRateControl& kwe, DecoderState& engine, std::span<const uint8_t> frame,
                std::span<int16_t> out) {
    if (kwe.kwe_ready == 0) return;
    if (frame.size() == 1) {
        kwe_silence_frame(kwe, engine, out, 0);
        return;
    }
    kwe.lost_count = 0;
    decode_frame(engine, frame, out, 1);
}

void kwe_conceal(KweRateControl& kwe, DecoderState& engine, std::span<int16_t> out) {
    if (!kwe_buffers_exist(engine)) return;
    if (kwe.lost_count >= kwe.run_limit) {
        kwe_silence_frame(kwe, engine, out, 1);
        return;
    }
    conceal_frame(engine, saved_output(engine), out);
    kwe.lost_count += 1;
}
