// Frame decoding: clears the spectrum, reads the fields of one received frame and rebuilds
// its spectrum (groups, peaks, energy normalisation), then hands it to the synthesis.
// A frame of the wrong length is not parsed; the synthesis then plays the previous frame's tail.
#include "decoder/decode_frame.h"

#include <algorithm>
#include <cstddef>

#include "decoder/spectrum_rebuild.h"
#include "decoder/synthesis.h"
#include "decoder/decoder_state.h"

namespace {

// The rebuild sets only the bins the frame codes, so the spectrum starts empty. The transform
// output and the samples are overwritten whole by the synthesis and need no clearing.
void clear_spectrum(const ModeInfo& mode, Synthesis& synthesis) {
    std::fill_n(&synthesis.spectrum[0][0], 2 * mode.spectrum_bins(), 0.0);
}

} // namespace

void reconstruct_spectrum(const ModeInfo& mode, const Kernels& kernels, const CodeScales& scales,
                          const CodeTables& tables, std::span<const uint8_t> frame,
                          Synthesis& synthesis) {
    if (frame.size() != static_cast<std::size_t>(mode.frame_bytes)) return;

    FrameFields fields; // get_frame fills what the rebuild reads
    get_frame(mode, frame.subspan(static_cast<std::size_t>(mode.header_bytes)), fields);
    WrittenBins written(mode);
    if (mode.group_coding()) rebuild_group_bins(mode, scales, tables, fields, synthesis, written);
    place_peaks(mode, scales, tables, fields, synthesis, written);
    if (mode.energy_words != EnergyWords::none)
        normalise_energy(mode, kernels, fields, written, synthesis);
}

void decode_frame(DecoderState& engine, std::span<const uint8_t> frame, std::span<int16_t> out) {
    if (!engine.ready) return;
    const ModeInfo& mode = *engine.mode;
    clear_spectrum(mode, engine.synthesis);
    reconstruct_spectrum(mode, engine.kernels, engine.scales, engine.tables, frame,
                         engine.synthesis);
    run_synthesis(engine, out);
}
