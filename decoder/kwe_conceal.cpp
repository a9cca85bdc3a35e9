// KWE receiver: decodes full frames, turns the one-byte frame into silence, and stands in for a
// frame that never arrived by replaying the last decoded signal through overlap-add, low-pass
// and conversion; after the mode's mute_after losses in a row the output goes silent until a frame
// arrives.
#include <algorithm>

#include "decoder/decode_frame.h"
#include "decoder/synthesis.h"
#include "decoder/decoder_state.h"

namespace {

// The engine holds a KWE configuration whose buffers exist. The codec's recover reaches here
// without checking.
bool kwe_buffers_exist(const DecoderState& engine) {
    return engine.ready && engine.kwe_conceal.saved != nullptr;
}

std::span<double> saved_output(const ModeInfo& mode, KweConcealment& conceal) {
    return {conceal.saved.get(), static_cast<std::size_t>(mode.fft_size())};
}

} // namespace

void kwe_silence_frame(DecoderState& engine, std::span<int16_t> out, KweSilence cause) {
    if (!kwe_buffers_exist(engine)) return;
    std::ranges::fill(
        out.first(std::min(out.size(), static_cast<std::size_t>(engine.mode->frame_length))),
        int16_t{0});
    std::ranges::fill(saved_output(*engine.mode, engine.kwe_conceal), 0.0);
    lowpass_reset(*engine.mode, engine.filters);
    overlap_reset(*engine.mode, engine.synthesis);
    uint32_t& lost = engine.kwe_conceal.lost_count;
    if (cause == KweSilence::after_losses) {
        // Stays at mute_after: every further loss is muted too.
        if (lost < engine.mode->kwe->receiver.mute_after) lost += 1;
    } else {
        lost = 0;
    }
}

void kwe_decode(DecoderState& engine, std::span<const uint8_t> frame, std::span<int16_t> out) {
    if (!kwe_buffers_exist(engine)) return;
    if (frame.size() == 1) {
        kwe_silence_frame(engine, out, KweSilence::silent_frame);
        return;
    }
    engine.kwe_conceal.lost_count = 0;
    decode_frame(engine, frame, out);
}

void kwe_conceal(DecoderState& engine, std::span<int16_t> out) {
    if (!kwe_buffers_exist(engine)) return;
    if (engine.kwe_conceal.lost_count >= engine.mode->kwe->receiver.mute_after) {
        kwe_silence_frame(engine, out, KweSilence::after_losses);
        return;
    }
    // Replays the saved raw synthesis of the last received frame where it is, through
    // overlap-add, low-pass and conversion; the saved copy stays as it was for further losses.
    finish_frame(engine, engine.kwe_conceal.saved.get(), out);
    engine.kwe_conceal.lost_count += 1;
}
