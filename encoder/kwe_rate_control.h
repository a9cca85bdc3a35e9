// The KWE wrapper around the encoder: decides which frames are sent, writes the rate header
// byte (255 minus the frames left out just before this one) and keeps the sent bits within a
// budget per 25-frame period, with a moving average over the last periods and a hold-off.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"
#include "engine/kwe_state.h"

// Configures the encoder for the KWE mode and starts a fresh history ring. KW_OK or the status of
// what failed (kwe_ready then stays 0).
int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode);
// The same with the ring and the encoder's buffers taken from source, the ring first.
int kwe_init(KweRateControl& kwe, EncoderState& engine, const ModeInfo& mode, BufferSource& source);
// The bytes the ring and the encoder's buffers take when carved from one block.
std::size_t kwe_buffer_bytes(const ModeInfo& mode);
void kwe_deinit(KweRateControl& kwe, EncoderState& engine);
// The caller clears silent and skip first: skip set = no frame, silent set = the one-byte
// frame, neither = a full frame of frame_bytes bytes.
void kwe_encode(KweRateControl& kwe, EncoderState& engine, std::span<const int16_t> samples,
                std::span<uint8_t> frame, int* silent, int* skip);

// The two halves of kwe_encode around the encoder, exposed so the rate control can be driven
// by encoder outcomes directly.
struct KweAdmission {
    bool held_back = false; // the hold-off keeps this frame back: it is not sent
    int force = 0;          // the encoder must send this frame
    uint8_t header = 255;   // run_limit minus the frames left out just before this one
};
// Decides whether the next frame may reach the encoder and what its header byte will be.
KweAdmission kwe_admit(KweRateControl& kwe);
// Books the encoder's outcome for an admitted frame: bits of the period, the run of frames left
// out, the rate header byte in frame[0] and, every period_frames frames, the moving average.
void kwe_account(KweRateControl& kwe, const KweAdmission& admission, std::span<uint8_t> frame,
                 int silent, int skip);
