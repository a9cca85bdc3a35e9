// Helpers the fuzz targets share: one long-lived encoder and decoder per mode (making one plans
// FFTs, far slower than coding a frame), the impulse response the 3D decoders are given, and a
// private scratch directory for targets whose input has to be a file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kwcodec/kwcodec.hpp"

namespace fuzz {

using kw::DecoderPtr;
using kw::EncoderPtr;

inline constexpr std::size_t kModeCount = KW_MODE_COUNT;

// A short response: a full-scale impulse and a small tail, so the 3D path filters for real.
inline std::vector<int16_t> impulse_response() {
    std::vector<int16_t> response(32, int16_t{-300});
    response[0] = 32767;
    return response;
}

inline kw_mode mode_at(std::size_t index) {
    return static_cast<kw_mode>(index % kModeCount);
}

// A fresh encoder of a mode; the run stops when the library refuses a valid mode.
inline EncoderPtr make_encoder(kw_mode mode) {
    kw_encoder* encoder = nullptr;
    if (kw_encoder_create(mode, &encoder) != KW_OK || encoder == nullptr) std::abort();
    return EncoderPtr(encoder);
}

// A fresh decoder of a mode, the 3D ones with the impulse response above.
inline DecoderPtr make_decoder(kw_mode mode) {
    static const std::vector<int16_t> response = impulse_response();
    kw_decoder* decoder = nullptr;
    if (kw_decoder_create_with_hrir(mode, response.data(), response.size(), &decoder) != KW_OK ||
        decoder == nullptr)
        std::abort();
    return DecoderPtr(decoder);
}

// One decoder per mode for the whole run, made on first use.
inline kw_decoder* shared_decoder(kw_mode mode) {
    static std::array<DecoderPtr, kModeCount> decoders;
    DecoderPtr& slot = decoders[static_cast<std::size_t>(mode)];
    if (!slot) slot = make_decoder(mode);
    return slot.get();
}

inline kw_encoder* shared_encoder(kw_mode mode) {
    static std::array<EncoderPtr, kModeCount> encoders;
    EncoderPtr& slot = encoders[static_cast<std::size_t>(mode)];
    if (!slot) slot = make_encoder(mode);
    return slot.get();
}

inline kw_mode_info info_of(kw_mode mode) {
    kw_mode_info info{};
    if (kw_mode_get_info(mode, &info) != KW_OK) std::abort();
    return info;
}

// A private directory under /dev/shm (memory-backed) or the temporary directory, made once per
// process and removed at a normal exit. After a crash libFuzzer ends the process without it, and
// the directory stays for a look at the input.
class ScratchDir {
  public:
    ScratchDir() {
        std::error_code error;
        const std::filesystem::path root = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (root / "kw-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline const std::filesystem::path& scratch_dir() {
    static const ScratchDir dir;
    return dir.path();
}

// Writes bytes to a file, replacing it; the run stops when that fails (a full disk is no finding).
inline void write_file(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

} // namespace fuzz
