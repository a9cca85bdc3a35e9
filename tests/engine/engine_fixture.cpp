// A 16-bit stereo 48 kHz impulse response file for the 3D modes, and the configuration of the
// test's engine from the mode table.
#include "engine_fixture.h"

#include "spatial/spatial.h"
#include "support/wav_bytes.h"

std::unique_ptr<ScratchDir> EngineTest::scratch_dir_;

void EngineTest::SetUpTestSuite() {
    scratch_dir_ = std::make_unique<ScratchDir>("kwengine");
    write_impulse_hrir("hrir.wav", 16);
}

void EngineTest::TearDownTestSuite() {
    scratch_dir_.reset();
}

int EngineTest::configure(const char* name) {
    const ModeInfo* mode = mode_by_name(name);
    if (mode == nullptr) {
        ADD_FAILURE() << "no mode named " << name;
        return KW_ERR_UNKNOWN_MODE;
    }
    const int status = engine_init(engine, *mode);
    if (status != KW_OK || !engine.mode->spatial) return status;
    return spatial_setup_from_file(engine, "hrir.wav");
}

bool EngineTest::engine_is_empty() const {
    const EngineState& e = engine;
    const bool buffers_gone = !e.window && !e.analysis_overlap && !e.synthesis_overlap &&
                              !e.analysis_input && !e.analysis_spectrum && !e.synthesis_spectrum &&
                              !e.synthesis_output && !e.bin_magnitude && !e.bin_used &&
                              !e.bin_peak_mark && !e.group_energy && !e.group_selected &&
                              !e.kwe_saved_output && !e.kwe_bin_values && !e.kwe_bin_flags;
    const bool filters_gone = !e.input_fir_response && !e.output_fir_response;
    const bool spatial_gone = !e.hrir_samples && !e.hrir_response;
    const bool plans_gone = !e.forward_plan && !e.inverse_plan;
    return e.ready == 0 && buffers_gone && filters_gone && spatial_gone && plans_gone;
}
