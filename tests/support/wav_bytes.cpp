// The tests' WAV builder: header fields, extra chunks and samples in file order, then the RIFF
// size patched in once the whole image is known.
#include "support/wav_bytes.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

uint32_t get_u32(const std::vector<unsigned char>& b, std::size_t at) {
    // Little-endian; the top byte is widened to uint32 before the 24-bit shift, so a byte of 0x80
    // or more is not shifted into an int's sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t get_u16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

} // namespace

// Low byte first: 0x1234 is written as 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Low half first, so the four bytes come out little-endian.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Byte by byte: GCC 12 misreads a range insert of the four characters as an overflow.
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

std::vector<uint8_t> WavBytes::bytes() const {
    std::vector<uint8_t> out;
    // The reservation covers the fixed headers with room for small chunks; it only saves
    // reallocations.
    out.reserve(1024 + samples.size() * 2 + after_data.size() + format_extension.size());
    put_tag(out, "RIFF");
    put32(out, 0); // patched below
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    // The fmt size counts the 16 standard bytes plus the extension, but not the pad byte added
    // after an odd-sized extension.
    put32(out, static_cast<uint32_t>(16 + format_extension.size()));
    put16(out, audio_format);
    put16(out, channels);
    put32(out, sample_rate);
    // Byte rate and block align follow from the fields: mono 16-bit at 8000 Hz gives 16000 and 2.
    put32(out, sample_rate * channels * bits / 8);
    put16(out, channels * bits / 8);
    put16(out, bits);
    out.insert(out.end(), format_extension.begin(), format_extension.end());
    if (format_extension.size() % 2 != 0) out.push_back(0);
    // Each extra chunk is written as its id's first four characters, its length and its body,
    // padded to an even size.
    for (const auto& chunk : chunks_before_data) {
        put_tag(out, chunk.id.c_str());
        put32(out, static_cast<uint32_t>(chunk.body.size()));
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.body.size() % 2 != 0) out.push_back(0);
    }
    put_tag(out, "data");
    // A set declared_data_size overrides the length, so a header can disagree with the samples;
    // the samples are always written as 16-bit values, whatever bits says.
    put32(out, declared_data_size.value_or(static_cast<uint32_t>(samples.size() * 2)));
    for (int16_t s : samples)
        put16(out, static_cast<uint16_t>(s));
    // after_data follows the samples unpadded and is not counted in the data length, though it is
    // counted in the RIFF size.
    out.insert(out.end(), after_data.begin(), after_data.end());
    // The RIFF size counts everything after its own field: mono, 100 samples and no extras make
    // 244 bytes and a size of 236.
    const auto riff_size = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(riff_size >> (8 * i));
    return out;
}

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // An existing file is truncated; write errors are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

WavData read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    WavData wav;
    // Anything shorter than 44 bytes yields a WavData with no samples.
    if (bytes.size() < 44) return wav;
    // Chunks start after the 12-byte RIFF header; the RIFF and WAVE tags themselves are not
    // checked.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t length = get_u32(bytes, at + 4);
        if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "fmt ")) {
            // Channels and rate sit at offsets 2 and 4 of the fmt body; the format and bit depth
            // are not read, so samples are taken as 16-bit.
            wav.channels = get_u16(bytes, at + 10);
            wav.rate = get_u32(bytes, at + 12);
        } else if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "data")) {
            // The data is cut off at the end of the file, and an odd last byte is dropped.
            const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + length);
            for (std::size_t i = at + 8; i + 1 < end; i += 2) {
                wav.samples.push_back(static_cast<int16_t>(get_u16(bytes, i)));
            }
            // Nothing after the data chunk is read, so a fmt chunk placed after it is ignored.
            break;
        }
        // An odd-sized chunk is followed by a pad byte.
        at += 8 + length + (length & 1);
    }
    return wav;
}

void write_wav(const std::filesystem::path& path, unsigned rate, unsigned channels,
               const std::vector<int16_t>& samples) {
    WavBytes file;
    // The other header fields keep WavBytes's defaults.
    file.channels = static_cast<uint16_t>(channels);
    file.sample_rate = rate;
    file.samples = samples;
    write_bytes(path, file.bytes());
}

WavBytes impulse_hrir(std::size_t frames) {
    WavBytes file;
    file.channels = 2;
    file.sample_rate = 48000;
    // Interleaved stereo, two samples per frame; only the first channel's first sample is set, to
    // full scale, and zero frames give an empty data chunk.
    file.samples.assign(2 * frames, 0);
    if (frames > 0) file.samples[0] = 32767;
    return file;
}

void write_impulse_hrir(const std::filesystem::path& path, std::size_t frames) {
    write_bytes(path, impulse_hrir(frames).bytes());
}
