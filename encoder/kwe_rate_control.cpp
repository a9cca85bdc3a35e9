// KWE rate control: admits each frame to the encoder or holds it back, forces a frame out after
// run_limit frames left out, writes the rate header byte and counts the bits sent per period;
// a moving average over the last periods that reaches the budget holds back the next period.
#include "encoder/kwe_rate_control.h"

#include <algorithm>

#include "encoder/encode_frame.h"

namespace {

constexpr uint32_t kSilentFrameBits = 8; // the one-byte frame: the rate header byte alone

uint32_t full_frame_bits(const ModeInfo& mode) {
    return static_cast<uint32_t>(mode.frame_bytes) * 8;
}

// Frees the old ring and takes a zeroed one. False (and no ring) when the source refuses.
bool history_start(const ModeInfo& mode, KweRateControl& kwe, BufferSource& source) {
    kwe.history.reset();
    kwe.history = source.take<double>(static_cast<std::size_t>(mode.kwe->sender.history_periods));
    if (!source.complete()) return false;
    kwe.history_sum = 0.0;
    kwe.history_pos = 0;
    return true;
}

void history_advance(const KweRates::Sender& rates, KweRateControl& kwe) {
    kwe.history_pos += 1;
    if (kwe.history_pos >= static_cast<uint32_t>(rates.history_periods)) kwe.history_pos = 0;
}

// Enters the bits of a finished period into the ring. When the average over the ring reaches
// the budget, the oldest entry is dropped (so a new hold-off needs a full ring again) and the
// next period is held back.
void period_end(const KweRates::Sender& rates, KweRateControl& kwe) {
    const double bits = static_cast<double>(kwe.period_bits);
    kwe.history_sum = kwe.history_sum - kwe.history[kwe.history_pos] + bits;
    kwe.history[kwe.history_pos] = bits;
    history_advance(rates, kwe);
    const double average = kwe.history_sum / rates.history_periods;
    if (!(average < static_cast<double>(rates.bit_budget))) {
        kwe.history_sum -= kwe.history[kwe.history_pos];
        kwe.history[kwe.history_pos] = 0.0;
        history_advance(rates, kwe);
        kwe.holdoff = static_cast<uint32_t>(rates.period_frames);
    }
    kwe.period_count = 0;
    kwe.period_bits = 0;
}

} // namespace

std::size_t kwe_buffer_bytes(const ModeInfo& mode) {
    KweRateControl counted;
    BufferSource counter = BufferSource::measure();
    history_start(mode, counted, counter);
    return counter.used() + encoder_buffer_bytes(mode);
}

int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode) {
    BufferSource heap = BufferSource::heap();
    return kwe_init(kwe, engine, mode, heap);
}

int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode,
             BufferSource& source) {
    // A failed re-initialisation must not leave a ready wrapper without its ring.
    kwe.ready = false;
    if (mode.kwe == nullptr) return KW_ERR_INVALID_ARGUMENT;
    if (!history_start(mode, kwe, source)) return KW_ERR_NO_MEMORY;
    const int status = encoder_init(engine, mode, source);
    if (status != KW_OK) {
        kwe.history.reset();
        return status;
    }
    kwe.ready = true;
    return KW_OK;
}

void kwe_deinit(KweRateControl& kwe, EncoderState& engine) {
    encoder_release(engine);
    kwe.history.reset();
    kwe.ready = false;
}

KweAdmission kwe_admit(const ModeInfo& mode, KweRateControl& kwe) {
    const KweRates::Sender& rates = mode.kwe->sender;
    KweAdmission admission;
    const bool over_budget = kwe.period_bits + full_frame_bits(mode) > rates.bit_budget;
    if (over_budget || kwe.holdoff > 0) {
        if (kwe.holdoff > 0) kwe.holdoff -= 1;
        kwe.period_count += 1;
        if (kwe.period_count < static_cast<uint32_t>(rates.period_frames)) {
            admission.held_back = true;
            return admission;
        }
        // The last frame of a held-back period closes it unrecorded and goes out forced.
        kwe.period_count = 0;
        kwe.period_bits = 0;
        kwe.skip_run = rates.run_limit;
    }
    admission.header = static_cast<uint8_t>(rates.run_limit - kwe.skip_run);
    if (kwe.skip_run >= rates.run_limit) {
        admission.rule = SendRule::must_send;
        kwe.skip_run = 0;
    }
    return admission;
}

void kwe_account(const ModeInfo& mode, KweRateControl& kwe, const KweAdmission& admission,
                 std::span<uint8_t> frame, FrameOutcome outcome) {
    if (outcome == FrameOutcome::left_out) {
        kwe.skip_run += 1;
    } else {
        kwe.period_bits +=
            outcome == FrameOutcome::silent ? kSilentFrameBits : full_frame_bits(mode);
        kwe.skip_run = 0;
    }
    // Written even for a frame that is left out: the buffer is the caller's scratch then.
    if (!frame.empty()) frame[0] = admission.header;
    kwe.period_count += 1;
    if (kwe.period_count < static_cast<uint32_t>(mode.kwe->sender.period_frames)) return;
    period_end(mode.kwe->sender, kwe);
}

FrameOutcome kwe_encode(const ModeInfo& mode, KweRateControl& kwe, EncoderState& engine,
                        std::span<const int16_t> samples, std::span<uint8_t> frame) {
    if (!kwe.ready) return FrameOutcome::refused;
    const KweAdmission admission = kwe_admit(mode, kwe);
    // Holding back is meant to save bits: the frame is not sent and the receiver conceals it.
    if (admission.held_back) return FrameOutcome::left_out;
    const FrameOutcome outcome = encode_frame(engine, samples, frame, admission.rule);
    kwe_account(mode, kwe, admission, frame, outcome);
    // A silent frame that goes out makes the receiver restart from silence (it clears its overlap
    // and low-pass memory); the analysis restarts from silence with it, so that both ends of the
    // overlap agree on what came before the next frame.
    if (outcome == FrameOutcome::silent)
        std::fill_n(engine.framing.memory.get(), engine.mode->overlap, 0.0);
    return outcome;
}
