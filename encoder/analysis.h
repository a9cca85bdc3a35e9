// The stages inside encode_frame, exposed so each can be driven on a hand-built spectrum:
// input conditioning, spectral analysis and peak selection, quantisation and the bit layout.
// The input conditioning stages take the mode row and their own records; the analysis and
// quantisation stages still take the encoder state. None of them allocates.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encode_frame.h"
#include "encoder/encoder_state.h"

// Input conditioning (encode_frame.cpp)
// True when every sample lies strictly inside -T..T (the mode's silence_threshold).
bool frame_is_silent(const Kernels& kernels, const ModeInfo& mode,
                     std::span<const int16_t> samples);
// Prepends the overlap memory, keeps the raw tail for the next frame, applies the window.
void frame_and_window(const Kernels& kernels, const ModeInfo& mode, Framing& framing,
                      std::span<const int16_t> samples);
// Multiplies the spectrum bin by bin with the input FIR response; bins 0 and half stay 0.
void apply_input_fir(const Kernels& kernels, const ModeInfo& mode, const ComplexArray& response,
                     Analysis& analysis);
// KWE: a silent frame is sent once after sound and then left out (unless it must be sent).
FrameOutcome kwe_silence_bookkeeping(EncoderState& engine, SendRule rule);

// Spectral analysis (spectral_analysis.cpp)
// Raw bin magnitudes and, in modes with energy words, the energy of the frame (and of its bands),
// from one computation of each bin's energy.
void compute_magnitudes(EncoderState& engine);
// Which bins may become peaks, with their magnitudes normalised (0 for the others); no bin is
// chosen yet.
void mark_candidates(EncoderState& engine);
void select_peaks(EncoderState& engine, int32_t start, int32_t end, int32_t count);
// The KWE change decision: coded (the frame then became the new reference), silent (its peaks
// are too weak) or left out (it changed too little, or it is silence after silence).
FrameOutcome kwe_change_outcome(EncoderState& engine, SendRule rule);

// Quantisation (quantise.cpp): the frame's fields (engine/frame_layout.h) from the analysis. Each
// fills its fields from index 0; the caller value-initialises them.
uint32_t quantise_peak_amplitude(EncoderState& engine, double magnitude);
uint32_t quantise_phase(EncoderState& engine, int32_t bin);
uint32_t quantise_group_magnitude(EncoderState& engine, int32_t bin);
// Exactly whether std::atan2(im, re) < 0 (so false for NaN and for the -0 angles), without
// computing the angle where its sign is plain from the parts.
bool phase_is_negative(double re, double im);
uint32_t remap_low_rate_amplitude(uint32_t code);
// Run-codes the chosen peaks into position, amplitude and phase fields; coded peaks get
// magnitude 0.
void make_peak_items(EncoderState& engine, FrameFields& fields);
void remap_low_rate_amplitudes(EncoderState& engine, FrameFields& fields);
void select_groups(EncoderState& engine, int32_t start, int32_t end);
// The group list: the selected groups in rising order, or the first ones with a fixed selection.
void make_group_list(EncoderState& engine, FrameFields& fields);
// One record per pair, then per quad, of the listed groups' bins: the strongest bin of each.
void make_group_records(EncoderState& engine, FrameFields& fields);
// The energy words the mode's frame carries.
void make_energy_words(EncoderState& engine, FrameFields& fields);
