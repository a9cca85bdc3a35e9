// Reads the format chunk of a WAV file, walking the chunks by their stated lengths the way the
// layer's WAV player does.
#include "app/wav_header.h"

#include <array>
#include <cstring>
#include <fstream>

namespace {

uint32_t little_endian_u32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

unsigned little_endian_u16(const unsigned char* bytes) {
    return static_cast<unsigned>(bytes[0]) | static_cast<unsigned>(bytes[1]) << 8;
}

bool read_exactly(std::ifstream& in, unsigned char* data, std::streamsize size) {
    in.read(reinterpret_cast<char*>(data), size);
    return in.gcount() == size;
}

} // namespace

std::optional<WavFormatChunk> read_wav_format(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 16> bytes{};
    if (!in || !read_exactly(in, bytes.data(), 12)) return std::nullopt;
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    for (;;) {
        if (!read_exactly(in, bytes.data(), 8)) return std::nullopt;
        const uint32_t length = little_endian_u32(bytes.data() + 4);
        if (std::memcmp(bytes.data(), "fmt ", 4) == 0) {
            if (!read_exactly(in, bytes.data(), 16)) return std::nullopt;
            return WavFormatChunk{static_cast<uint16_t>(little_endian_u16(bytes.data())),
                                  little_endian_u16(bytes.data() + 2),
                                  little_endian_u32(bytes.data() + 4),
                                  little_endian_u16(bytes.data() + 14)};
        }
        if (length == 0 || !in.seekg(length, std::ios::cur)) return std::nullopt;
    }
}
