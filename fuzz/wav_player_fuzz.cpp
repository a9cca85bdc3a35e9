// libFuzzer target for the compatibility layer's WAV player. The first four bytes choose the
// ptime, the size of every requested frame (sub-sample sizes included) and the buffer size; the
// rest is the file, written to a private scratch directory and played to the end. Every frame
// must have the size asked for, type AUDIO and timestamp 0; a refusal must be type NONE and size
// 0; and the end must come within the frames the file's bytes allow, never an endless stream.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <pjlib.h>
#include <pjmedia.h>

#include "fuzz_support.h"

namespace {

constexpr std::size_t kControlBytes = 4;
constexpr std::size_t kMaxFrameBytes = 8192;

// Small ptimes as they are; the top of the byte range picks the sizes that stress the arithmetic.
unsigned ptime_from(uint8_t code) {
    constexpr unsigned kLarge[] = {
        1000,       65535,      1u << 20, 1u << 24, 1u << 31,   0xFFFFFFFF, 4000000,  123457,
        0x80000001, 3000000000, 1u << 16, 100000,   0x7FFFFFFF, 0x40000000, 1u << 30, 999999};
    return code < 240 ? code : kLarge[code - 240];
}

struct PjRuntime {
    pj_caching_pool caching_pool{};
    pj_pool_t* pool = nullptr;
    PjRuntime() {
        if (pj_init() != PJ_SUCCESS) std::abort();
        pj_log_set_level(0);
        pj_caching_pool_init(&caching_pool, nullptr, 0);
        pool = pj_pool_create(&caching_pool.factory, "wavfuzz", 1000, 1000, nullptr);
        if (pool == nullptr) std::abort();
    }
};

pj_pool_t* pool() {
    static PjRuntime runtime;
    return runtime.pool;
}

// Plays the port to its end with requests of frame_bytes; the file's size bounds the frames.
void play_to_end(pjmedia_port* port, std::size_t frame_bytes, std::size_t file_bytes) {
    // The buffer is exactly the request, so an overrun is caught; at least one byte to point at.
    std::vector<uint8_t> buffer(frame_bytes == 0 ? 1 : frame_bytes);
    // Each frame takes at least one byte of data (half the request for companded files).
    const std::size_t max_frames = file_bytes + 1;
    for (std::size_t frames = 0;; ++frames) {
        if (frames > max_frames) std::abort(); // never reaches its end
        pjmedia_frame frame{};
        frame.buf = buffer.data();
        frame.size = frame_bytes;
        frame.timestamp.u64 = 77;
        const pj_status_t status = pjmedia_port_get_frame(port, &frame);
        if (status != PJ_SUCCESS) {
            if (frame.type != PJMEDIA_FRAME_TYPE_NONE || frame.size != 0) std::abort();
            if (status != PJ_EEOF) return;
            pjmedia_frame again{};
            if (pjmedia_port_get_frame(port, &again) != PJ_EEOF) std::abort();
            return;
        }
        if (frame.type != PJMEDIA_FRAME_TYPE_AUDIO || frame.timestamp.u64 != 0) std::abort();
        if (frame.size != frame_bytes && frame.size != (frame_bytes & ~std::size_t{1}))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kControlBytes) return 0;
    const unsigned ptime = ptime_from(data[0]);
    const std::size_t frame_bytes = (data[1] | (data[2] << 8)) % (kMaxFrameBytes + 1);
    const pj_ssize_t buff_size = data[3] == 0 ? 0 : data[3] * 64;
    const std::span<const uint8_t> file(data + kControlBytes, size - kControlBytes);

    static const std::string path = (fuzz::scratch_dir() / "input.wav").string();
    fuzz::write_file(path, file.data(), file.size());
    pjmedia_port* port = nullptr;
    const pj_status_t status = pjmedia_wav_player_port_create(
        pool(), path.c_str(), ptime, PJMEDIA_FILE_NO_LOOP, buff_size, &port);
    if (status != PJ_SUCCESS) {
        if (port != nullptr) std::abort();
        return 0;
    }
    play_to_end(port, frame_bytes, file.size());
    if (pjmedia_port_destroy(port) != PJ_SUCCESS) std::abort();
    return 0;
}
