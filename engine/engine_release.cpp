// Teardown of the transform engine: returns it to the empty state, freeing every buffer and plan
// of the configured mode, and clears the overlap memory.
#include "engine/engine_state.h"

#include <algorithm>

void engine_release(EngineState& engine) {
    // The plans belong to the process; the engine only lets go of them.
    engine.forward_plan = nullptr;
    engine.inverse_plan = nullptr;
    engine.analysis_input.reset();
    engine.synthesis_output.reset();
    filters_release(engine);
    engine.hrir_samples.reset();
    engine.hrir_response.reset();
    engine.analysis_overlap.reset();
    engine.synthesis_overlap.reset();
    engine.window.reset();
    engine.analysis_spectrum.reset();
    engine.synthesis_spectrum.reset();
    engine.bin_magnitude.reset();
    engine.bin_used.reset();
    engine.bin_peak_mark.reset();
    engine.group_energy.reset();
    engine.group_selected.reset();
    engine.kwe_saved_output.reset();
    engine.kwe_bin_values.reset();
    engine.kwe_bin_flags.reset();
    engine.ready = 0;
}

// Also run by the KWE decoder when a silent frame restarts the signal.
void overlap_reset(EngineState& engine) {
    if (engine.mode == nullptr) return;
    const auto count = static_cast<std::size_t>(engine.mode->overlap);
    if (engine.analysis_overlap) std::fill_n(engine.analysis_overlap.get(), count, 0.0);
    if (engine.synthesis_overlap) std::fill_n(engine.synthesis_overlap.get(), count, 0.0);
}
