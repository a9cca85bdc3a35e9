// The encoder: one PCM frame of frame_length samples to one coded frame of frame_bytes bytes.
// Silence test, overlap framing and window, forward FFT and input FIR, peak selection,
// quantisation and the frame layout, all on the encoder state it is given.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"

// Codes one frame. `silent` is set to 0 on entry and to 1 for a silent frame (nothing coded).
// `skip` is written only when kwe_call is 1: 1 when the frame changed too little to be sent.
// KWA callers pass force = 1 and skip = nullptr. Does nothing while the encoder is not ready.
void encode_frame(EncoderState& engine, std::span<const int16_t> samples, std::span<uint8_t> frame,
                  int kwe_call, int force, int* silent, int* skip);

// Makes the encoder's tables for its mode (the step directions of the phase quantiser);
// encoder_init calls it. Without them, or with a phase scale they were not made for, every code
// is computed directly, with the same result.
void prepare_encoder(EncoderState& engine);
