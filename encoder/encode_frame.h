// The encoder: one PCM frame of frame_length samples to one coded frame of frame_bytes bytes.
// Silence test, overlap framing and window, forward FFT and input FIR, peak selection,
// quantisation and the frame layout, all on the encoder state it is given.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"

// What became of a frame given to the encoder.
enum class FrameOutcome : uint8_t {
    coded,    // a full frame of frame_bytes bytes
    silent,   // silence: a fixed-rate mode sends nothing, KWE its one-byte frame
    left_out, // KWE: unchanged since the last frame sent, or silence after silence; no frame
    refused,  // not ready, or a buffer too short for the mode: nothing was touched
};

// Whether a variable-rate encoder may leave the frame out (a fixed-rate one sends every frame
// that is not silent).
enum class SendRule : uint8_t { may_leave_out, must_send };

// Codes one frame into frame (its first frame_bytes bytes).
FrameOutcome encode_frame(EncoderState& engine, std::span<const int16_t> samples,
                          std::span<uint8_t> frame, SendRule rule = SendRule::must_send);

// The encoder's quantiser tables for its code scales (the step directions of the phase
// quantiser, the code boundaries of the amplitude and magnitude quantisers); encoder_init makes
// them for its mode. Without them, or with scales they were not made for, every code is computed
// directly, with the same result.
QuantiserTables make_quantiser_tables(const CodeScales& scales);
// The phase steps alone, for one phase scale.
PhaseSteps make_phase_steps(double phase_scale);
