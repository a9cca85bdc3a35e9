// The stages inside encode_frame, exposed so each can be driven on a hand-built spectrum:
// input conditioning, spectral analysis and peak selection, quantisation and the bit layout.
// Each takes the mode's row, what the encoder derived from it once (kernels, quantiser scales,
// phase steps) and the records it works on: the frame's analysis, the group choice, the KWE
// reference and the frame's fields. None of them allocates.
#pragma once

#include <array>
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
FrameOutcome kwe_silence_bookkeeping(const ModeInfo& mode, KweReference& reference, SendRule rule);

// Spectral analysis (spectral_analysis.cpp)
// Raw bin magnitudes and, in modes with energy words, the energy of the frame (and of its bands),
// from one computation of each bin's energy.
void compute_magnitudes(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis);
// Which bins may become peaks, with their magnitudes normalised (0 for the others); no bin is
// chosen yet.
void mark_candidates(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis);
// The strongest `count` candidates of [start, end) not chosen yet (the lower bin first on equal
// magnitudes, none at 0 or NaN) become chosen.
void select_peaks(const ModeInfo& mode, Analysis& analysis, int32_t start, int32_t end,
                  int32_t count);
// The half-octave classes of the normalised magnitudes of the search range, counted.
struct MagnitudeClasses {
    using Counts = std::array<uint16_t, 512>;
    Counts per_class;
};
// Where every bin is a candidate: compute_magnitudes and mark_candidates in one pass over the
// bins, which also counts the classes of the search range's magnitudes.
void measure_candidates(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis,
                        MagnitudeClasses& classes);
// select_peaks over the mode's search range and peak count, after measure_candidates.
void select_candidate_peaks(const Kernels& kernels, const ModeInfo& mode, Analysis& analysis,
                            const MagnitudeClasses& classes);
// The KWE change decision: coded (the frame then became the new reference), silent (its peaks
// are too weak) or left out (it changed too little, or it is silence after silence).
FrameOutcome kwe_change_outcome(const Kernels& kernels, const ModeInfo& mode,
                                const Analysis& analysis, KweReference& reference, SendRule rule);

// Quantisation (quantise.cpp): the frame's fields (engine/frame_layout.h) from the analysis. Each
// fills its fields from index 0; the caller value-initialises them.
// The amplitude and magnitude codes are told by their boundary tables where those were made for
// the scales' code scale, else computed with log10.
uint32_t quantise_peak_amplitude(const CodeScales& scales, const LogCodeBoundaries& codes,
                                 double magnitude);
// The phase code of a bin (with the sign flag for a negative angle), told by the steps where
// they were made for the scales' phase scale.
uint32_t quantise_phase(const ModeInfo& mode, const CodeScales& scales, const PhaseSteps& steps,
                        const Analysis& analysis, int32_t bin);
uint32_t quantise_group_magnitude(const ModeInfo& mode, const CodeScales& scales,
                                  const LogCodeBoundaries& codes, const Analysis& analysis,
                                  int32_t bin);
// Exactly whether std::atan2(im, re) < 0 (so false for NaN and for the -0 angles), without
// computing the angle where its sign is plain from the parts.
bool phase_is_negative(double re, double im);
uint32_t remap_low_rate_amplitude(uint32_t code);
// Run-codes the chosen peaks into position, amplitude and phase fields; coded peaks get
// magnitude 0.
void make_peak_items(const ModeInfo& mode, const CodeScales& scales, const QuantiserTables& tables,
                     Analysis& analysis, FrameFields& fields);
void remap_low_rate_amplitudes(const ModeInfo& mode, FrameFields& fields);
// The strongest groups by their energy over the bins of [start, end) left to the group coding.
void select_groups(const Kernels& kernels, const ModeInfo& mode, const Analysis& analysis,
                   GroupChoice& groups, int32_t start, int32_t end);
// The group list: the selected groups in rising order, or the first ones with a fixed selection.
void make_group_list(const ModeInfo& mode, const GroupChoice& groups, FrameFields& fields);
// One record per pair, then per quad, of the listed groups' bins: the strongest bin of each.
void make_group_records(const ModeInfo& mode, const CodeScales& scales,
                        const QuantiserTables& tables, const Analysis& analysis,
                        FrameFields& fields);
// The energy words the mode's frame carries.
void make_energy_words(const ModeInfo& mode, const Analysis& analysis, FrameFields& fields);
