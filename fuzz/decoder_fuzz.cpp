// Feeds arbitrary bytes to the frame decoder of every mode. The first byte picks the mode; the rest
// is decoded once as it is (any length) and once cut or zero-padded to the mode's frame length,
// so that the parser sees every input. Built with the sanitizers, any access outside the
// decoder's buffers ends the run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <pj/pool.h>
#include <pj/types.h>

#include "decoder/decode_frame.h"
#include "engine/engine_state.h"

namespace {

struct FuzzMode {
    const char* name;
    int32_t rate;
};

constexpr FuzzMode kModes[] = {{"KWAV6", 8000},       {"KWEV6", 8000},      {"KWA8V6", 8000},
                               {"KWA16V6", 16000},    {"KWA16V6HQ", 16000}, {"KWA32V6", 32000},
                               {"KWA48V6", 48000},    {"KWA48V6HQ", 48000}, {"KWA48V63D", 48000},
                               {"KWA48V6HQ3D", 48000}};
constexpr std::size_t kModeCount = std::size(kModes);

pj_caching_pool caching_pool;
pj_pool_t* pool = nullptr;
std::size_t configured = kModeCount;
std::filesystem::path scratch_dir;

void put_le(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The 3D modes need hrir.wav in the current directory: a short stereo impulse response in a
// scratch directory that the run works in.
void enter_scratch_dir_with_hrir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwfuzzXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratch_dir = pattern;
    std::filesystem::current_path(scratch_dir);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_dir, ignored);
    });
    std::ofstream out("hrir.wav", std::ios::binary);
    constexpr uint32_t kFrames = 32;
    out.write("RIFF", 4);
    put_le(out, 36 + kFrames * 4, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 2, 2);
    put_le(out, 48000, 4);
    put_le(out, 48000 * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, kFrames * 4, 4);
    for (uint32_t k = 0; k < kFrames; ++k) {
        put_le(out, static_cast<uint32_t>(static_cast<uint16_t>(k == 0 ? 32767 : -300)), 2);
        put_le(out, 0, 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (pj_init() != PJ_SUCCESS) std::abort();
    pj_caching_pool_init(&caching_pool, nullptr, 0);
    pool = pj_pool_create(&caching_pool.factory, "decoderfuzz", 4000, 4000, nullptr);
    enter_scratch_dir_with_hrir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t mode = data[0] % kModeCount;
    if (mode != configured) {
        engine_init(kModes[mode].rate, kModes[mode].name, pool);
        configured = mode;
    }
    if (engine.ready == 0) std::abort(); // every mode must configure here

    const std::span<const uint8_t> payload(data + 1, size - 1);
    const auto samples = static_cast<std::size_t>(engine.io_frame_length);
    auto out = std::make_unique<int16_t[]>(samples);
    const int kwe_call = mode == 1 ? 1 : 0;
    decode_frame(payload, {out.get(), samples}, kwe_call);

    const auto frame_bytes = static_cast<std::size_t>(engine.frame_bytes);
    auto frame = std::make_unique<uint8_t[]>(frame_bytes);
    std::fill_n(frame.get(), frame_bytes, uint8_t{0});
    std::copy_n(payload.begin(), std::min(frame_bytes, payload.size()), frame.get());
    decode_frame({frame.get(), frame_bytes}, {out.get(), samples}, kwe_call);
    return 0;
}
