// libFuzzer target for the programs' input path over pjmedia's WAV player: the first byte picks
// the codec whose rate and frame time the input is opened for, the rest is the file, written to
// a private scratch directory and opened as `test` opens its input (taken as it is, or converted
// first). An opened input is played to its end: every frame must have the codec's frame size and
// type AUDIO, and the end must come within the frames the file's bytes allow.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pjlib.h>
#include <pjmedia.h>

#include "app/framework.h"
#include "app/run_files.h"
#include "fuzz_support.h"
#include "kwcodec/kwcodec.h"

namespace {

struct FuzzSetUp {
    FuzzSetUp() {
        // The input path prints its notes and error lines; the fuzzer's own output is enough.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        // Converted copies go to the scratch directory.
        if (setenv("TMPDIR", fuzz::scratch_dir().c_str(), 1) != 0) std::abort();
        if (framework.start() != PJ_SUCCESS) std::abort();
    }
    Framework framework;
};

const Framework& start_once() {
    static FuzzSetUp set_up;
    return set_up.framework;
}

// The codec parameters the input is opened for: a KW mode's, or G.711's 8 kHz and 10 ms.
pjmedia_codec_param param_for(uint8_t choice) {
    pjmedia_codec_param param{};
    param.info.channel_cnt = 1;
    param.info.clock_rate = 8000;
    param.info.frm_ptime = 10;
    kw_mode_info info;
    if (choice % (fuzz::kModeCount + 1) < fuzz::kModeCount &&
        kw_mode_get_info(fuzz::mode_at(choice), &info) == KW_OK) {
        param.info.clock_rate = info.sample_rate;
        param.info.frm_ptime = static_cast<pj_uint16_t>(info.frame_ms);
    }
    return param;
}

// Plays the port to its end; the bytes of the file it was made from bound the frames (a
// converted input has at most the input's samples times the largest rate ratio).
void play_to_end(pjmedia_port* port, const pjmedia_codec_param& param, std::size_t file_bytes) {
    const std::size_t frame_bytes = param.info.clock_rate * param.info.frm_ptime / 1000 * 2;
    std::vector<uint8_t> buffer(frame_bytes);
    const std::size_t max_frames = (file_bytes + 1) * 48;
    for (std::size_t frames = 0;; ++frames) {
        if (frames > max_frames) std::abort(); // never reaches its end
        pjmedia_frame frame{};
        frame.buf = buffer.data();
        frame.size = frame_bytes;
        const pj_status_t status = pjmedia_port_get_frame(port, &frame);
        if (status != PJ_SUCCESS) return;
        if (frame.type != PJMEDIA_FRAME_TYPE_AUDIO) return;
        if (frame.size != frame_bytes) std::abort();
    }
}

} // namespace

// The programs' error lines and notes; the fuzzer keeps its own output apart.
std::FILE* message_stream() {
    return stderr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Framework& framework = start_once();
    const pjmedia_codec_param param = param_for(data[0]);
    const std::span<const uint8_t> file(data + 1, size - 1);
    static const std::string path = (fuzz::scratch_dir() / "input.wav").string();
    fuzz::write_file(path, file.data(), file.size());

    pj_pool_t* pool = pjmedia_endpt_create_pool(framework.endpoint(), "wavfuzz", 1000, 1000);
    if (pool == nullptr) std::abort();
    InputCopies converted;
    pjmedia_port* port = nullptr;
    if (open_input_port(pool, path.c_str(), param, converted, &port) == PJ_SUCCESS) {
        play_to_end(port, param, file.size());
        if (pjmedia_port_destroy(port) != PJ_SUCCESS) std::abort();
    }
    pj_pool_release(pool);
    return 0;
}
