// libFuzzer target for the hrir.wav loader: every input is written to one file in a private
// scratch directory (absolute path; the process never changes its directory) and loaded from
// there. The loader must not read or write out of bounds or hang, must report a length within
// its room, and a file it accepts must make a 3D decoder that decodes a frame.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/shared_dsp.h"
#include "fuzz_support.h"
#include "spatial/spatial.h"

namespace {

const std::string& hrir_path() {
    static const std::string path = (fuzz::scratch_dir() / "hrir.wav").string();
    return path;
}

// A decoder of a 3D mode made from the file, and one frame of silence through it.
void decode_with_file(kw_mode mode) {
    kw_decoder* decoder = nullptr;
    const int status = kw_decoder_create(mode, hrir_path().c_str(), &decoder);
    if (status != KW_OK) {
        // Only an all-zero response is refused by the decoder after the loader took the file.
        if (status != KW_ERR_HRIR_EMPTY || decoder != nullptr) std::abort();
        return;
    }
    const fuzz::DecoderPtr owned(decoder);
    std::vector<uint8_t> frame(kw_mode_bytes_per_frame(mode), uint8_t{0});
    std::vector<int16_t> out(kw_mode_samples_per_frame(mode));
    if (kw_decode(decoder, frame.data(), frame.size(), out.data(), out.size()) !=
        static_cast<int>(out.size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::write_file(hrir_path(), data, size);

    // Exactly the loader's room, on the heap, so that any overrun is caught.
    std::vector<double> response(kHrirMaxFrames);
    int32_t length = -1;
    const int status =
        hrir_load(hrir_path().c_str(), std::span<double, kHrirMaxFrames>(response), length);
    if (status != KW_OK) {
        if (status != KW_ERR_HRIR_MALFORMED && status != KW_ERR_HRIR_UNSUPPORTED &&
            status != KW_ERR_HRIR_UNREADABLE)
            std::abort();
        return 0;
    }
    if (length < 0 || length > kHrirMaxFrames) std::abort();
    // Planning a decoder's transforms costs far more than loading; the first byte after the
    // header decides (so the same input always does the same), about one accepted file in eight.
    if (size > 44 && (data[44] & 7) == 0)
        decode_with_file(size % 2 == 0 ? KW_MODE_KWA48V63D : KW_MODE_KWA48V6HQ3D);
    return 0;
}
