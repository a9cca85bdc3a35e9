// The .kwb bitstream file: the coded frames of one stream as kwenc writes them and kwdec reads
// them. All numbers are little-endian.
//
//   magic      4 bytes   "KWBF"
//   version    2 bytes   1
//   name size  1 byte    n, 1 to 31
//   codec      n bytes   the encoding name as the codec manager reports it ("KWA48V6", "KWEV6",
//                        "PCMU"), ASCII, no terminator
//   rate       4 bytes   sample rate in Hz
//   frame ms   2 bytes   frame duration in milliseconds
//   frames     one record per frame of input, in order: a 2-byte length L and L bytes. L = 0 is a
//              frame the encoder sent nothing for (a KWE frame held back, a silent KWA frame);
//              L is at most the codec's largest frame (the mode's bytes per frame; 8 bytes a
//              millisecond for G.711)
//   end        2 bytes   0xFFFF, then 4 bytes: the number of frame records
//
// Nothing may follow the end record. The end record and its count let a reader tell a complete
// file from one cut short at a frame boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint16_t kKwbVersion = 1;
inline constexpr std::size_t kKwbMaxNameBytes = 31;

struct KwbHeader {
    std::string codec; // encoding name
    std::uint32_t sample_rate = 0;
    std::uint16_t frame_ms = 0;
};

// Where a frame's bytes lie in the file.
struct KwbFrameRef {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct KwbStream {
    KwbHeader header;
    std::vector<KwbFrameRef> frames;
};

// The largest frame the named codec sends at that rate and frame duration; nothing for a codec
// name, rate or duration the codecs do not have.
std::optional<std::size_t> kwb_max_frame_bytes(const KwbHeader& header);

// Reads a whole .kwb file. On failure the result is empty and error says why in a few words
// ("truncated inside frame 12", "unknown codec XYZ", "frame 3 has 97 bytes, KWA8V6 sends at most
// 24").
std::optional<KwbStream> read_kwb(std::span<const std::uint8_t> file, std::string& error);

// The bytes that open a file, a frame record, and the record that ends a file of frame_count
// frames.
std::vector<std::uint8_t> kwb_header_bytes(const KwbHeader& header);
void append_kwb_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame);
std::vector<std::uint8_t> kwb_end_bytes(std::uint32_t frame_count);
