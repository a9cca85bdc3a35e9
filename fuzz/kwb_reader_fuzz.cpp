// libFuzzer target of the .kwb file reader kwdec trusts with any file: every input must be read
// or refused without reading outside it, and a file it accepts must hold frames that lie inside
// the input and within the codec's largest frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "app/kwb_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto stream = read_kwb(std::span<const std::uint8_t>(data, size), error);
    if (!stream) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    const auto limit = kwb_max_frame_bytes(stream->header);
    if (!limit) std::abort();
    for (const KwbFrameRef& frame : stream->frames) {
        if (frame.offset > size || frame.size > size - frame.offset || frame.size > *limit)
            std::abort();
    }
    return 0;
}
