// Frame decoding: clears the spectrum, reads the peak codes of one received frame and
// rebuilds its spectrum (groups, peaks, energy normalisation), then hands it to the synthesis.
// A frame of the wrong length is not parsed; the synthesis then plays the previous frame's tail.
#include "decoder/decode_frame.h"

#include <algorithm>
#include <cstddef>

#include "decoder/spectrum_rebuild.h"
#include "decoder/synthesis.h"
#include "engine/engine_state.h"

namespace {

std::size_t coded_items(int32_t count) {
    return static_cast<std::size_t>(std::clamp<int32_t>(count, 0, kMaxCodedItems));
}

void read_peak_codes(EngineState& engine, FieldReader& fields, CodeLists& codes) {
    FieldCursor cursor = fields.cursor;
    const std::size_t peaks = coded_items(engine.mode->peak_count);
    cursor.read_fields(engine.mode->quantiser->peak_position_bits,
                       std::span(codes.positions).first(peaks));
    cursor.read_fields(engine.mode->peak_amplitude_bits, std::span(codes.amplitudes).first(peaks));
    const std::size_t phased = coded_items(engine.mode->phased_peak_count);
    cursor.read_fields(engine.mode->quantiser->peak_phase_bits,
                       std::span(codes.phases).first(phased));
    fields.cursor = cursor;
}

// The rebuild sets only the bins the frame codes, so the spectrum starts empty. The transform
// output and the samples are overwritten whole by the synthesis and need no clearing.
void clear_spectrum(EngineState& engine) {
    std::fill_n(&engine.synthesis_spectrum[0][0], 2 * engine.mode->spectrum_bins(), 0.0);
}

} // namespace

void reconstruct_spectrum(EngineState& engine, std::span<const uint8_t> frame) {
    if (frame.size() != static_cast<std::size_t>(engine.mode->frame_bytes)) return;

    CodeLists codes; // filled by the reading below, up to the counts the rebuild uses
    // The rate header byte of KWE frames is skipped; the read channel never writes the buffer.
    bitchan_attach(engine, 1, const_cast<uint8_t*>(frame.data()) + engine.mode->header_bytes);
    FieldReader fields(engine);
    read_peak_codes(engine, fields, codes);
    if (engine.mode->group_coding()) rebuild_group_bins(engine, fields, codes);
    place_peaks(engine, codes);
    if (engine.mode->energy_words != EnergyWords::none) normalise_energy(engine, fields);
}

void decode_frame(EngineState& engine, std::span<const uint8_t> frame, std::span<int16_t> out,
                  int kwe_call) {
    if (engine.ready == 0) return;
    clear_spectrum(engine);
    reconstruct_spectrum(engine, frame);
    run_synthesis(engine, kwe_call, out);
}
