// KWE rate control: admits each frame to the encoder or holds it back, forces a frame out after
// run_limit frames left out, writes the rate header byte and counts the bits sent per period;
// a moving average over the last periods that reaches the budget starts a 25-frame hold-off.
#include "encoder/kwe_rate_control.h"

#include <algorithm>

#include "encoder/encode_frame.h"

namespace {

constexpr int32_t kSilentFrameBits = 8; // the one-byte frame: the rate header byte alone

// Frees the old ring and takes a zeroed one. False (and no ring) when the source refuses.
bool history_start(KweRateControl& kwe, BufferSource& source) {
    kwe.history.reset();
    kwe.history = source.take<double>(static_cast<std::size_t>(kwe.history_len));
    if (!source.complete()) return false;
    kwe.history_sum = 0.0;
    kwe.history_pos = 0;
    return true;
}

void history_advance(KweRateControl& kwe) {
    kwe.history_pos += 1;
    if (kwe.history_pos >= static_cast<uint32_t>(kwe.history_len)) kwe.history_pos = 0;
}

// Enters the bits of a finished period into the ring. When the average over the ring reaches
// the threshold, the oldest entry is dropped (so a new hold-off needs a full ring again) and the
// next period is held back.
void period_end(KweRateControl& kwe) {
    const double bits = static_cast<double>(kwe.period_bits);
    kwe.history_sum = kwe.history_sum - kwe.history[kwe.history_pos] + bits;
    kwe.history[kwe.history_pos] = bits;
    history_advance(kwe);
    const double average = kwe.history_sum / kwe.history_len;
    if (!(average < kwe.rate_threshold)) {
        kwe.history_sum -= kwe.history[kwe.history_pos];
        kwe.history[kwe.history_pos] = 0.0;
        history_advance(kwe);
        kwe.holdoff = static_cast<uint32_t>(kwe.period_frames);
    }
    kwe.period_count = 0;
    kwe.period_bits = 0;
}

} // namespace

std::size_t kwe_buffer_bytes(const ModeInfo& mode) {
    KweRateControl counted;
    BufferSource counter = BufferSource::measure();
    history_start(counted, counter);
    return counter.used() + encoder_buffer_bytes(mode);
}

int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode) {
    BufferSource heap = BufferSource::heap();
    return kwe_init(kwe, engine, mode, heap);
}

int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode,
             BufferSource& source) {
    // A failed re-initialisation must not leave a ready wrapper without its ring.
    kwe.kwe_ready = 0;
    if (!history_start(kwe, source)) return KW_ERR_NO_MEMORY;
    const int status = encoder_init(engine, mode, source);
    if (status != KW_OK) {
        kwe.history.reset();
        return status;
    }
    kwe.frame_bits = engine.mode->frame_bytes * 8;
    kwe.period_frames = 25;
    kwe.keep_mask = 0x00;
    kwe.run_limit = 255;
    kwe.header_mask = 0xFF;
    // A period may carry 25 full frames of 120 bits.
    kwe.bit_budget = 3000;
    kwe.rate_threshold = 3000.0;
    kwe.kwe_ready = 1;
    return KW_OK;
}

void kwe_deinit(KweRateControl& kwe, EncoderState& engine) {
    encoder_release(engine);
    kwe.history.reset();
    kwe.kwe_ready = 0;
}

KweAdmission kwe_admit(KweRateControl& kwe) {
    KweAdmission admission;
    const bool over_budget =
        kwe.period_bits + static_cast<uint32_t>(kwe.frame_bits) > kwe.bit_budget;
    if (over_budget || kwe.holdoff > 0) {
        if (kwe.holdoff > 0) kwe.holdoff -= 1;
        kwe.period_count += 1;
        if (kwe.period_count < static_cast<uint32_t>(kwe.period_frames)) {
            admission.held_back = true;
            return admission;
        }
        // The last frame of a held-back period closes it unrecorded and goes out forced.
        kwe.period_count = 0;
        kwe.period_bits = 0;
        kwe.skip_run = kwe.run_limit;
    }
    admission.header = static_cast<uint8_t>(kwe.run_limit - kwe.skip_run);
    if (kwe.skip_run >= kwe.run_limit) {
        admission.force = 1;
        kwe.skip_run = 0;
    }
    return admission;
}

void kwe_account(KweRateControl& kwe, const KweAdmission& admission, std::span<uint8_t> frame,
                 int silent, int skip) {
    if (skip != 0) {
        kwe.skip_run += 1;
    } else {
        kwe.period_bits += static_cast<uint32_t>(silent != 0 ? kSilentFrameBits : kwe.frame_bits);
        kwe.skip_run = 0;
    }
    if (!frame.empty()) {
        frame[0] =
            static_cast<uint8_t>((frame[0] & kwe.keep_mask) | (admission.header & kwe.header_mask));
    }
    kwe.period_count += 1;
    if (kwe.period_count < static_cast<uint32_t>(kwe.period_frames)) return;
    period_end(kwe);
}

void kwe_encode(KweRateControl& kwe, EncoderState& engine, std::span<const int16_t> samples,
                std::span<uint8_t> frame, int* silent, int* skip) {
    if (kwe.kwe_ready == 0) return;
    const KweAdmission admission = kwe_admit(kwe);
    if (admission.held_back) {
        // Holding back is meant to save bits: the frame is not sent and the receiver conceals it.
        *skip = 1;
        return;
    }
    encode_frame(engine, samples, frame, 1, admission.force, silent, skip);
    kwe_account(kwe, admission, frame, *silent, *skip);
    // A silent frame that goes out makes the receiver restart from silence (it clears its overlap
    // and low-pass memory); the analysis restarts from silence with it, so that both ends of the
    // overlap agree on what came before the next frame.
    if (*silent != 0 && *skip == 0) {
        std::fill_n(engine.framing.memory.get(), engine.mode->overlap, 0.0);
    }
}
