// The KWE wrapper around the encoder: decides which frames are sent, writes the rate header byte
// (run_limit minus the frames left out just before this one) and keeps the sent bits within a
// budget per period, with a moving average over the last periods and a hold-off. Every fact it
// works by is in the mode row's KweRates; this record holds only what changes from frame to frame.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encode_frame.h"
#include "encoder/encoder_state.h"

// The sender's counters and the ring of the last periods' bits. A KWE encoder owns one; every
// counter starts at zero with its object and survives kwe_deinit and kwe_init of the same object.
struct KweRateControl {
    bool ready = false;
    uint32_t period_count = 0; // frames of the current period so far
    uint32_t period_bits = 0;  // bits sent in it
    uint32_t holdoff = 0;      // frames still to hold back after the average reached the budget
    uint32_t skip_run = 0;     // frames left out in a row
    FftwArray<double> history; // the bits of the last history_periods periods
    uint32_t history_pos = 0;
    double history_sum = 0.0;
};

// Configures the encoder for the KWE mode and starts a fresh history ring. KW_OK or the status of
// what failed (the wrapper then stays not ready).
int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode);
// The same with the ring and the encoder's buffers taken from source, the ring first.
int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode, BufferSource& source);
// The bytes the ring and the encoder's buffers take when carved from one block.
std::size_t kwe_buffer_bytes(const ModeInfo& mode);
void kwe_deinit(KweRateControl& kwe, EncoderState& engine);
// One frame of the mode through admission, the encoder and the accounting: coded (a full frame
// of frame_bytes bytes), silent (the one-byte frame) or left out (no frame); refused, and
// nothing touched, while the wrapper is not ready.
FrameOutcome kwe_encode(const ModeInfo& mode, KweRateControl& kwe, EncoderState& engine,
                        std::span<const int16_t> samples, std::span<uint8_t> frame);

// The two halves of kwe_encode around the encoder, exposed so the rate control can be driven
// by encoder outcomes directly.
struct KweAdmission {
    bool held_back = false;                  // the hold-off keeps this frame back: not sent
    SendRule rule = SendRule::may_leave_out; // must_send after a run of run_limit left out
    uint8_t header = 255; // run_limit minus the frames left out just before this one
};
// Decides whether the next frame may reach the encoder and what its header byte will be.
KweAdmission kwe_admit(const ModeInfo& mode, KweRateControl& kwe);
// Books the encoder's outcome for an admitted frame: bits of the period, the run of frames left
// out, the rate header byte in frame[0] and, every period_frames frames, the moving average.
void kwe_account(const ModeInfo& mode, KweRateControl& kwe, const KweAdmission& admission,
                 std::span<uint8_t> frame, FrameOutcome outcome);
