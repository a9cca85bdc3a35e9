// The decoder: one coded frame back to frame_length PCM samples (spectrum rebuild, synthesis,
// post-filters), and the KWE receiver with its concealment of frames that were not sent.
#pragma once

#include <cstdint>
#include <span>

#include "decoder/decoder_state.h"

// Decodes one received payload (its length is frame.size()) into frame_length samples of out.
// Does nothing while the decoder is not ready.
void decode_frame(DecoderState& engine, std::span<const uint8_t> frame, std::span<int16_t> out);

// Rebuilds the frame's spectrum in the synthesis spectrum (which the caller has cleared). A frame
// whose length is not frame_bytes is not parsed and leaves the spectrum as it was.
void reconstruct_spectrum(const ModeInfo& mode, const Kernels& kernels, const CodeScales& scales,
                          const CodeTables& tables, std::span<const uint8_t> frame,
                          Synthesis& synthesis);

// KWE receiver: a full frame, a one-byte silent frame, or a frame that never arrived.
void kwe_decode(DecoderState& engine, std::span<const uint8_t> frame, std::span<int16_t> out);
void kwe_conceal(DecoderState& engine, std::span<int16_t> out);
// Why the receiver plays silence: the sender's one-byte frame, or too many losses in a row.
enum class KweSilence : uint8_t { silent_frame, after_losses };
void kwe_silence_frame(DecoderState& engine, std::span<int16_t> out, KweSilence cause);

// KWA concealment. A lost frame is rebuilt from the spectra of the last two decoded frames: each
// bin keeps its level and turns on by the phase step it took between them, and the result goes
// through the same overlap-add and post-filters as a decoded frame, faded further with every
// loss in a row. Does nothing while the decoder is not ready.
void kwa_conceal(DecoderState& engine, std::span<int16_t> out);
// A frame the encoder did not send: the frame before it and the one after are not neighbours,
// so the next loss measures no phase step across the gap.
void kwa_conceal_note_gap(KwaConcealment& conceal);
// The synthesis side: where the next decoded frame's transform output goes, and the note that it
// is there.
double* kwa_conceal_next_history(KwaConcealment& conceal);
void kwa_conceal_frame_decoded(KwaConcealment& conceal);
