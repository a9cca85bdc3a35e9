// Reads the header of a WAV file once: the format chunk, walking the chunks by their stated
// lengths the way the layer's WAV player does, what is wrong with the header, and whether the
// data chunk runs past the end of the file.
#include "app/wav_header.h"

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// A chunk as the walk over the file meets it.
struct ChunkHeader {
    std::array<char, 4> id{};
    uint32_t length = 0;
    uint64_t body_offset = 0;
};

bool is_id(const ChunkHeader& chunk, const char* id) {
    return std::memcmp(chunk.id.data(), id, 4) == 0;
}

// The chunks of a RIFF/WAVE file in order, up to the first "data" chunk (or a chunk that runs
// past the end); nothing when the file is no RIFF/WAVE file.
std::optional<std::vector<ChunkHeader>> chunks_to_data(std::ifstream& in, uint64_t file_bytes) {
    std::array<unsigned char, 12> bytes{};
    if (!in || !read_exactly(in, bytes.data(), 12) || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::vector<ChunkHeader> chunks;
    uint64_t offset = 12;
    while (offset + 8 <= file_bytes) {
        in.seekg(static_cast<std::streamoff>(offset));
        if (!read_exactly(in, bytes.data(), 8)) break;
        ChunkHeader chunk;
        std::memcpy(chunk.id.data(), bytes.data(), 4);
        chunk.length = little_endian_u32(bytes.data() + 4);
        chunk.body_offset = offset + 8;
        chunks.push_back(chunk);
        if (is_id(chunk, "data") || chunk.body_offset + chunk.length > file_bytes) break;
        offset = chunk.body_offset + chunk.length + (chunk.length & 1);
    }
    return chunks;
}

std::optional<uint64_t> size_of(const std::filesystem::path& path) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

// What is wrong with a format chunk's fields.
std::optional<std::string> format_problem(std::ifstream& in, const ChunkHeader& chunk) {
    constexpr uint32_t kFormatBytes = 16;
    constexpr uint32_t kHighestRate = 1000000;
    if (chunk.length < kFormatBytes)
        return "a format chunk of " + std::to_string(chunk.length) + " bytes (16 at least)";
    std::array<unsigned char, kFormatBytes> bytes{};
    in.seekg(static_cast<std::streamoff>(chunk.body_offset));
    if (!read_exactly(in, bytes.data(), kFormatBytes)) return "cut short inside its format chunk";
    const unsigned channels = little_endian_u16(bytes.data() + 2);
    const uint32_t rate = little_endian_u32(bytes.data() + 4);
    if (channels == 0) return std::string("a format chunk of 0 channels");
    if (rate == 0 || rate > kHighestRate) return "a sample rate of " + std::to_string(rate) + " Hz";
    return std::nullopt;
}

// The format chunk as the player finds it: chunk by chunk by their stated lengths, without the
// pad byte of an odd one, from the start of in.
std::optional<WavFormatChunk> player_format_chunk(std::ifstream& in) {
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

std::optional<std::string> header_problem(std::ifstream& in, const std::vector<ChunkHeader>& chunks,
                                          uint64_t file_bytes) {
    for (const ChunkHeader& chunk : chunks) {
        if (is_id(chunk, "fmt ")) {
            if (chunk.body_offset + chunk.length > file_bytes)
                return "a format chunk of " + std::to_string(chunk.length) +
                       " bytes, past the end of the file";
            return format_problem(in, chunk);
        }
        if (is_id(chunk, "data"))
            return std::string("the data chunk comes before the format chunk");
    }
    return std::string("no format chunk");
}

std::optional<WavDataExtent> data_extent(const std::vector<ChunkHeader>& chunks,
                                         uint64_t file_bytes) {
    if (chunks.empty() || !is_id(chunks.back(), "data")) return std::nullopt;
    const ChunkHeader& data = chunks.back();
    return WavDataExtent{data.length, file_bytes - data.body_offset};
}

} // namespace

WavHeader read_wav_header(const std::filesystem::path& path) {
    WavHeader header;
    std::ifstream in(path, std::ios::binary);
    header.format = player_format_chunk(in);
    const std::optional<uint64_t> file_bytes = size_of(path);
    if (!file_bytes) return header;
    in.clear();
    in.seekg(0);
    const auto chunks = chunks_to_data(in, *file_bytes);
    if (!chunks) return header;
    header.problem = header_problem(in, *chunks, *file_bytes);
    header.data = data_extent(*chunks, *file_bytes);
    return header;
}
