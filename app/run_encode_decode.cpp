// One run of the driver: look the codec up, open the input, the codec and then the output,
// and for every input frame encode, parse, decode (or conceal a KWE frame that was not sent)
// and write the result. A failed run cleans up like a successful one and leaves no output.
#include "app/run_encode_decode.h"

#include <cstdio>

#include "app/codec_session.h"
#include "app/plain_errors.h"
#include "app/run_files.h"

namespace {

constexpr int kLossPercent = 0; // simulated packet loss

// What a run has opened so far, released in reverse by finish_run.
struct RunState {
    pj_pool_t* pool = nullptr;
    CodecSession session;
    pjmedia_port* wavin = nullptr;
    pjmedia_port* wavout = nullptr;
    const char* fileout = nullptr;
    InputCopies input_copies;           // the input copied from a pipe, or converted for the codec
    std::optional<StagedOutput> output; // the output until it is complete
    WavDataBudget output_budget;
    std::uint32_t duration_ms = 0; // audio read from the input
};

// Encodes, parses and decodes one input frame already in pcmbuf into out_frm.
pj_status_t code_frame(RunState& run, CodecBuffers& buf, const pjmedia_frame& frm_pcm,
                       pjmedia_frame& out_frm) {
    std::span<const pj_uint8_t> coded;
    const pj_status_t status = encode_frame(run.session, buf, frm_pcm, coded);
    if (status != PJ_SUCCESS) return status;
    // Only a frame that was sent can be lost on the way.
    const bool lost = !coded.empty() && pj_rand() % 100 < kLossPercent;
    const pj_status_t received = receive_frame(run.session, buf, coded, lost, out_frm);
    if (received == kNotOneFrame) report_error(received, "(cnt==1 ? PJ_SUCCESS : -1)");
    return received;
}

pj_status_t frame_loop(RunState& run, CodecBuffers& buf) {
    pjmedia_frame frm_pcm{};
    while (read_input_frame(run.wavin, run.session, buf, frm_pcm)) {
        run.duration_ms += frame_duration_ms(run.session);
        pjmedia_frame out_frm{};
        pj_status_t status = code_frame(run, buf, frm_pcm, out_frm);
        if (status != PJ_SUCCESS) return status;
        status = write_output_frame(run.wavout, run.fileout, out_frm, run.output_budget);
        if (status != PJ_SUCCESS) return status;
    }
    return PJ_SUCCESS;
}

// Finds and opens everything of the run, the output last so that a run that cannot start
// creates nothing, and runs the frame loop.
pj_status_t open_and_run(const Framework& framework, const char* codec_id, const char* filein,
                         const char* fileout, RunState& run, CodecBuffers& buf) {
    CodecSession& session = run.session;
    pj_status_t status = find_codec(framework.endpoint(), codec_id, session);
    if (status != PJ_SUCCESS) return status;
    status = refuse_unsafe_output(filein, fileout, session.traits.reads_hrir);
    if (status != PJ_SUCCESS) return status;
    status = open_input_port(run.pool, filein, session.param, run.input_copies, &run.wavin);
    if (status != PJ_SUCCESS) return status;
    status = open_codec(run.pool, session);
    if (status != PJ_SUCCESS) return status;
    status = open_output_port(run.pool, fileout, session.param, session.samples_per_frame,
                              run.output, &run.wavout);
    if (status != PJ_SUCCESS) return status;
    return frame_loop(run, buf);
}

// Releases whatever the run opened. The output is moved into place only after a successful run
// whose writer completed the file.
pj_status_t finish_run(RunState& run, pj_status_t status) {
    const pj_status_t output_status =
        close_output_port(run.fileout, run.wavout, run.output, status == PJ_SUCCESS);
    if (run.wavin != nullptr) pjmedia_port_destroy(run.wavin);
    close_codec(run.session);
    if (run.pool != nullptr) pj_pool_release(run.pool);
    run = RunState{};
    return status != PJ_SUCCESS ? status : output_status;
}

} // namespace

RunOutcome run_encode_decode(const Framework& framework, const char* codec_id, const char* filein,
                             const char* fileout) {
    RunState run;
    run.fileout = fileout;
    run.pool = framework.create_run_pool("encdec");
    if (run.pool == nullptr) return {.status = PJ_ENOMEM};

    CodecBuffers buf;
    const pj_status_t status = open_and_run(framework, codec_id, filein, fileout, run, buf);
    RunOutcome result{.duration_ms = run.duration_ms,
                      .excluded_ms = run.input_copies.conversion_ms};
    result.status = finish_run(run, status);
    return result;
}
