// A 16-bit stereo 48 kHz impulse response file for the 3D modes, and the configuration of the
// test's encoder and decoder from the mode table.
#include "engine_fixture.h"

#include "spatial/spatial.h"
#include "support/wav_bytes.h"

// Static, so one scratch directory and one hrir.wav serve every test of the suite.
std::unique_ptr<ScratchDir> EngineTest::scratch_dir_;

void EngineTest::SetUpTestSuite() {
    scratch_dir_ = std::make_unique<ScratchDir>("kwengine");
    // Written by name once per suite; configure later reads it back by the same name for the 3D
    // rows.
    write_impulse_hrir("hrir.wav", 16);
}

void EngineTest::TearDownTestSuite() {
    // Destroys the scratch directory once the last test of the suite has run.
    scratch_dir_.reset();
}

int EngineTest::configure(const char* name) {
    const ModeInfo* mode = mode_by_name(name);
    if (mode == nullptr) {
        ADD_FAILURE() << "no mode named " << name;
        return KW_ERR_UNKNOWN_MODE;
    }
    const int status = encoder_init(encoder, *mode);
    // An encoder failure returns before the decoder is touched.
    if (status != KW_OK) return status;
    const int decoder_status = decoder_init(decoder, *mode);
    // Non-3D modes end here with the decoder's status; only spatial rows go on to load the
    // response.
    if (decoder_status != KW_OK || !mode->spatial) return decoder_status;
    // Passes the row the decoder stored, which is the same row as mode.
    return spatial_setup_from_file(*decoder.mode, decoder.spatial, "hrir.wav");
}

bool EngineTest::is_empty() const {
    const EncoderState& e = encoder;
    // Requires the mode pointers to be null and ready to be false too, so a released state cannot
    // look configured.
    const bool encoder_empty =
        !e.ready && e.mode == nullptr && !e.framing.window && !e.framing.memory &&
        !e.framing.input && !e.analysis.spectrum && !e.analysis.magnitude &&
        !e.analysis.candidate && !e.analysis.chosen && !e.groups.energy && !e.groups.selected &&
        !e.kwe.values && !e.kwe.flags && !e.input_fir && e.forward_plan == nullptr;
    const DecoderState& d = decoder;
    const bool decoder_empty = !d.ready && d.mode == nullptr && !d.synthesis.spectrum &&
                               !d.synthesis.output && !d.synthesis.window && !d.synthesis.tail &&
                               d.synthesis.inverse_plan == nullptr && !d.filters.fir &&
                               !d.spatial.samples && !d.spatial.spectrum && !d.kwe_conceal.saved;
    return encoder_empty && decoder_empty;
}
