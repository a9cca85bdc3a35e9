// Reads the header of a WAV file once: the format chunk, walking the chunks by their stated
// lengths the way the layer's WAV player does, what is wrong with the header, and whether the
// data chunk runs past the end of the file. The file is read with pread at the offsets the
// walks need: C++ file streams would set up their locale for a few dozen bytes.
#include "app/wav_header.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t little_endian_u32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

unsigned little_endian_u16(const unsigned char* bytes) {
    return static_cast<unsigned>(bytes[0]) | static_cast<unsigned>(bytes[1]) << 8;
}

// The input file, open for reading while its header is read.
class InputFile {
  public:
    explicit InputFile(const std::filesystem::path& path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (fd_ >= 0) close(fd_);
    }

    bool is_open() const { return fd_ >= 0; }

    // Reads size bytes at offset; false when the file holds fewer there or cannot be read.
    bool read_exactly(uint64_t offset, unsigned char* data, std::size_t size) const {
        while (size > 0) {
            const ssize_t got = pread(fd_, data, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            data += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

    // The size of a regular file; nothing for anything else.
    std::optional<uint64_t> size() const {
        struct stat info {};
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        return static_cast<uint64_t>(info.st_size);
    }

  private:
    int fd_;
};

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
std::optional<std::vector<ChunkHeader>> chunks_to_data(const InputFile& in, uint64_t file_bytes) {
    std::array<unsigned char, 12> bytes{};
    if (!in.read_exactly(0, bytes.data(), 12) || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::vector<ChunkHeader> chunks;
    uint64_t offset = 12;
    while (offset + 8 <= file_bytes) {
        if (!in.read_exactly(offset, bytes.data(), 8)) break;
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

// What is wrong with a format chunk's fields.
std::optional<std::string> format_problem(const InputFile& in, const ChunkHeader& chunk) {
    constexpr uint32_t kFormatBytes = 16;
    constexpr uint32_t kHighestRate = 1000000;
    if (chunk.length < kFormatBytes)
        return "a format chunk of " + std::to_string(chunk.length) + " bytes (16 at least)";
    std::array<unsigned char, kFormatBytes> bytes{};
    if (!in.read_exactly(chunk.body_offset, bytes.data(), kFormatBytes))
        return "cut short inside its format chunk";
    const unsigned channels = little_endian_u16(bytes.data() + 2);
    const uint32_t rate = little_endian_u32(bytes.data() + 4);
    if (channels == 0) return std::string("a format chunk of 0 channels");
    if (rate == 0 || rate > kHighestRate) return "a sample rate of " + std::to_string(rate) + " Hz";
    return std::nullopt;
}

// The format chunk as the player finds it: chunk by chunk by their stated lengths, without the
// pad byte of an odd one, from the start of in.
std::optional<WavFormatChunk> player_format_chunk(const InputFile& in) {
    std::array<unsigned char, 16> bytes{};
    if (!in.read_exactly(0, bytes.data(), 12)) return std::nullopt;
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    for (uint64_t offset = 12;;) {
        if (!in.read_exactly(offset, bytes.data(), 8)) return std::nullopt;
        const uint32_t length = little_endian_u32(bytes.data() + 4);
        offset += 8;
        if (std::memcmp(bytes.data(), "fmt ", 4) == 0) {
            if (!in.read_exactly(offset, bytes.data(), 16)) return std::nullopt;
            return WavFormatChunk{static_cast<uint16_t>(little_endian_u16(bytes.data())),
                                  little_endian_u16(bytes.data() + 2),
                                  little_endian_u32(bytes.data() + 4),
                                  little_endian_u16(bytes.data() + 14)};
        }
        if (length == 0) return std::nullopt;
        offset += length;
    }
}

std::optional<std::string>
header_problem(const InputFile& in, const std::vector<ChunkHeader>& chunks, uint64_t file_bytes) {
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
    const InputFile in(path);
    if (!in.is_open()) return header;
    header.format = player_format_chunk(in);
    const std::optional<uint64_t> file_bytes = in.size();
    if (!file_bytes) return header;
    const auto chunks = chunks_to_data(in, *file_bytes);
    if (!chunks) return header;
    header.problem = header_problem(in, *chunks, *file_bytes);
    header.data = data_extent(*chunks, *file_bytes);
    return header;
}
