// One run of the driver: look the codec up, open the input, the codec and then the output,
// and for every input frame encode, parse, decode (or conceal a KWE frame that was not sent)
// and write the result. A failed run cleans up like a successful one and leaves no output.
#include "app/driver.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/plain_errors.h"
#include "kwcodec/kwcodec.h"

namespace {

constexpr int kLossPercent = 0; // simulated packet loss
constexpr pj_size_t kPcmBufBytes = 15360;
constexpr pj_size_t kBitstreamBytes = 3840;
constexpr unsigned kMaxFrames = 4;

// The fixed buffers of a run; nothing is allocated per frame.
struct RunBuffers {
    std::array<pj_int16_t, kPcmBufBytes / 2> pcmbuf{};
    std::array<pj_uint8_t, kBitstreamBytes> bitstream{};
    std::array<pjmedia_frame, kMaxFrames> frames{};
};

// What a run has opened so far, released in reverse by finish_run.
// What the run must know of its codec beyond pjmedia's parameters.
struct CodecTraits {
    bool reads_hrir = false;               // a 3D mode: the decoder reads hrir.wav at open
    bool conceals_left_out_frames = false; // KWE: a frame the encoder left out is concealed
};

struct RunState {
    pj_pool_t* pool = nullptr;
    pjmedia_codec_mgr* cm = nullptr;
    pjmedia_codec_param param{};
    unsigned samples_per_frame = 0;
    pjmedia_port* wavin = nullptr;
    pjmedia_port* wavout = nullptr;
    pjmedia_codec* codec = nullptr;
    const char* fileout = nullptr;
    std::optional<TempFile> converted_input; // the input at the codec's rate, when converted
    std::optional<StagedOutput> output;      // the output until it is complete
    CodecTraits traits;
};

// What the codec library says of the codec the manager found (nothing for G.711).
CodecTraits traits_of(const pjmedia_codec_info& info) {
    const std::string name(info.encoding_name.ptr,
                           static_cast<std::size_t>(info.encoding_name.slen));
    kw_mode mode;
    kw_mode_info mode_info{};
    if (kw_mode_from_name(name.c_str(), &mode) != KW_OK ||
        kw_mode_get_info(mode, &mode_info) != KW_OK)
        return {};
    return {mode_info.needs_hrir != 0, mode_info.variable_rate != 0};
}

// Checks the codec's parameters; prints every finding and answers whether the run may go on.
bool check_parameters(const CodecTraits& traits, const pjmedia_codec_param& param) {
    bool ok = true;
    const unsigned rate = param.info.clock_rate;
    if (param.info.channel_cnt != 1) {
        std::printf("Error: invalid number of channels!\n");
        ok = false;
    }
    if (traits.reads_hrir) {
        if (rate != 48000) {
            std::printf("Error: unsupported sampling rate!\n");
            ok = false;
        }
    } else if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
        std::printf("Warning: unsupported sampling rate!\n");
    }
    if (rate < 8000 || rate > 192000) {
        std::printf("Error: invalid sampling rate!\n");
        ok = false;
    }
    return ok;
}

pj_status_t fail(pj_status_t status, const char* title) {
    report_error(status, title);
    return status;
}

// Encodes, parses and decodes one input frame already in pcmbuf into out_frm.
pj_status_t code_frame(RunState& run, RunBuffers& buf, const pjmedia_frame& frm_pcm,
                       pjmedia_frame& out_frm) {
    buf.bitstream.fill(0);
    pjmedia_frame frm_bit{};
    frm_bit.buf = buf.bitstream.data();
    frm_bit.size = kBitstreamBytes;
    pj_status_t status = pjmedia_codec_encode(run.codec, &frm_pcm, kBitstreamBytes, &frm_bit);
    if (status != PJ_SUCCESS) {
        return fail(status, "pjmedia_codec_encode(codec, &frm_pcm, sizeof(bitstream), &frm_bit)");
    }

    out_frm = pjmedia_frame{};
    out_frm.buf = buf.pcmbuf.data();
    if (frm_bit.size != 0 && frm_bit.type == PJMEDIA_FRAME_TYPE_AUDIO) {
        pj_timestamp ts;
        ts.u64 = 0;
        unsigned cnt = kMaxFrames;
        status = pjmedia_codec_parse(run.codec, buf.bitstream.data(), frm_bit.size, &ts, &cnt,
                                     buf.frames.data());
        if (status != PJ_SUCCESS) {
            return fail(status,
                        "pjmedia_codec_parse(codec, bitstream, frm_bit.size, &ts, &cnt, frames)");
        }
        if (cnt != 1) return fail(-1, "(cnt==1 ? PJ_SUCCESS : -1)");

        out_frm.size = kPcmBufBytes;
        buf.pcmbuf.fill(0);
        if (pj_rand() % 100 < kLossPercent) {
            status = pjmedia_codec_recover(run.codec, kPcmBufBytes, &out_frm);
            if (status != PJ_SUCCESS) {
                return fail(status, "pjmedia_codec_recover(codec, sizeof(pcmbuf), &out_frm)");
            }
        } else {
            status = pjmedia_codec_decode(run.codec, &buf.frames[0], kPcmBufBytes, &out_frm);
            if (status != PJ_SUCCESS) {
                return fail(status,
                            "pjmedia_codec_decode(codec, &frames[0], sizeof(pcmbuf), &out_frm)");
            }
        }
        return PJ_SUCCESS;
    }

    // No frame from the encoder: one frame of silence, or the KWE receiver's concealment.
    out_frm.size =
        static_cast<pj_size_t>(run.param.info.frm_ptime) * run.param.info.clock_rate / 1000 * 2;
    buf.pcmbuf.fill(0);
    if (run.traits.conceals_left_out_frames) {
        status = pjmedia_codec_recover(run.codec, kPcmBufBytes, &out_frm);
        if (status != PJ_SUCCESS) {
            return fail(status, "pjmedia_codec_recover(codec, sizeof(pcmbuf), &out_frm)");
        }
    }
    return PJ_SUCCESS;
}

pj_status_t frame_loop(RunState& run, RunBuffers& buf) {
    for (;;) {
        pjmedia_frame frm_pcm{};
        frm_pcm.buf = buf.pcmbuf.data();
        frm_pcm.size = static_cast<pj_size_t>(run.samples_per_frame) * 2;
        // The player ends the input with PJ_EEOF, which is not an error.
        if (pjmedia_port_get_frame(run.wavin, &frm_pcm) != PJ_SUCCESS ||
            frm_pcm.type != PJMEDIA_FRAME_TYPE_AUDIO) {
            return PJ_SUCCESS;
        }
        total_duration_ms += run.samples_per_frame * 1000 / run.param.info.clock_rate;

        pjmedia_frame out_frm{};
        pj_status_t status = code_frame(run, buf, frm_pcm, out_frm);
        if (status != PJ_SUCCESS) return status;
        status = pjmedia_port_put_frame(run.wavout, &out_frm);
        if (status != PJ_SUCCESS) {
            fail(status, "pjmedia_port_put_frame(wavout, &out_frm)");
            explain_output_failure(run.fileout, status);
            return status;
        }
    }
}

// Looks the codec up and takes its default parameters, with VAD switched on.
pj_status_t find_codec(const char* codec_id, RunState& run, const pjmedia_codec_info*& pci) {
    if (*codec_id == '\0') { // the manager would take the empty text as a prefix of any codec
        explain_unknown_codec(codec_id);
        return PJ_EINVAL;
    }
    run.cm = pjmedia_endpt_get_codec_mgr(mept);
    pj_str_t tmp;
    unsigned cnt = 1;
    pj_status_t status =
        pjmedia_codec_mgr_find_codecs_by_id(run.cm, pj_cstr(&tmp, codec_id), &cnt, &pci, nullptr);
    if (status != PJ_SUCCESS) {
        fail(status, "pjmedia_codec_mgr_find_codecs_by_id(cm, pj_cstr(&tmp, codec_id), "
                     "&cnt, &pci, NULL)");
        explain_unknown_codec(codec_id);
        return status;
    }
    status = pjmedia_codec_mgr_get_default_param(run.cm, pci, &run.param);
    if (status != PJ_SUCCESS) {
        return fail(status, "pjmedia_codec_mgr_get_default_param(cm, pci, &param)");
    }
    run.param.setting.vad = 1;
    run.samples_per_frame = run.param.info.frm_ptime * run.param.info.clock_rate / 1000;
    run.traits = traits_of(*pci);
    return PJ_SUCCESS;
}

// Allocates, initialises and opens the codec and checks its parameters.
pj_status_t open_codec(const pjmedia_codec_info* pci, RunState& run) {
    pj_status_t status = pjmedia_codec_mgr_alloc_codec(run.cm, pci, &run.codec);
    if (status != PJ_SUCCESS) return fail(status, "pjmedia_codec_mgr_alloc_codec(cm, pci, &codec)");
    status = pjmedia_codec_init(run.codec, run.pool);
    if (status != PJ_SUCCESS) return fail(status, "pjmedia_codec_init(codec, pool)");
    status = pjmedia_codec_open(run.codec, &run.param);
    if (status != PJ_SUCCESS) {
        fail(status, "pjmedia_codec_open(codec, &param)");
        // A 3D mode opens only with a usable hrir.wav, the usual reason for this failure.
        if (run.traits.reads_hrir) explain_hrir_failure(status);
        return status;
    }
    return check_parameters(run.traits, run.param) ? PJ_SUCCESS : PJ_EINVAL;
}

// Finds and opens everything of the run, the output last so that a run that cannot start
// creates nothing, and runs the frame loop.
pj_status_t open_and_run(const char* codec_id, const char* filein, const char* fileout,
                         RunState& run, RunBuffers& buf) {
    const pjmedia_codec_info* pci = nullptr;
    pj_status_t status = find_codec(codec_id, run, pci);
    if (status != PJ_SUCCESS) return status;
    status = refuse_unsafe_output(filein, fileout, run.traits.reads_hrir);
    if (status != PJ_SUCCESS) return status;
    status = open_input_port(run.pool, filein, run.param, run.converted_input, &run.wavin);
    if (status != PJ_SUCCESS) return status;
    status = open_codec(pci, run);
    if (status != PJ_SUCCESS) return status;
    status = open_output_port(run.pool, fileout, run.param, run.samples_per_frame, run.output,
                              &run.wavout);
    if (status != PJ_SUCCESS) return status;
    return frame_loop(run, buf);
}

// Releases whatever the run opened. The output is moved into place only after a successful run
// whose writer completed the file.
pj_status_t finish_run(RunState& run, pj_status_t status) {
    const pj_status_t output_status =
        close_output_port(run.fileout, run.wavout, run.output, status == PJ_SUCCESS);
    if (run.wavin != nullptr) pjmedia_port_destroy(run.wavin);
    if (run.codec != nullptr) {
        pjmedia_codec_close(run.codec);
        pjmedia_codec_mgr_dealloc_codec(run.cm, run.codec);
    }
    if (run.pool != nullptr) pj_pool_release(run.pool);
    run = RunState{};
    return status != PJ_SUCCESS ? status : output_status;
}

} // namespace

pj_status_t run_encode_decode(const char* codec_id, const char* filein, const char* fileout) {
    RunState run;
    run.fileout = fileout;
    run.pool = pjmedia_endpt_create_pool(mept, "encdec", 1000, 1000);
    if (run.pool == nullptr) return fail(PJ_ENOMEM, "pjmedia_endpt_create_pool(mept, \"encdec\")");

    RunBuffers buf;
    const pj_status_t status = open_and_run(codec_id, filein, fileout, run, buf);
    return finish_run(run, status);
}
