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
#include <functional>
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

// Gives up to into.size() bytes of the stream and returns how many it gave; fewer only at the
// end of the stream (or when reading failed, which the source's owner tells apart).
using KwbSource = std::function<std::size_t(std::span<std::uint8_t> into)>;

// Reads a .kwb stream record by record, holding one frame at a time, so that a file of any size
// (or a pipe) is read in bounded memory. Every field is checked before it is trusted; a failure
// leaves the reason in a few words in error ("truncated inside frame 12", "unknown codec XYZ",
// "frame 3 has 97 bytes, KWA8V6 sends at most 24").
class KwbReader {
  public:
    explicit KwbReader(KwbSource source) : source_(std::move(source)) {}

    // Reads the header and checks that its codec, rate and frame duration exist.
    std::optional<KwbHeader> read_header(std::string& error);

    enum class Step { frame, end, failed };
    // Reads the next frame record into frame. At the end record (Step::end) the count it holds
    // and the end of the stream after it are checked as well.
    Step next_frame(std::vector<std::uint8_t>& frame, std::string& error);

    // Bytes of the stream consumed so far, and frames read.
    std::uint64_t position() const { return position_; }
    std::uint64_t frames() const { return frames_; }

  private:
    bool read_exactly(std::span<std::uint8_t> into);
    std::optional<std::uint32_t> read_le(std::size_t width);
    bool check_end(std::string& error);

    KwbSource source_;
    std::string codec_;
    std::size_t max_frame_bytes_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t frames_ = 0;
};

// Reads a whole .kwb file held in memory.
std::optional<KwbStream> read_kwb(std::span<const std::uint8_t> file, std::string& error);

// The bytes that open a file, a frame record, and the record that ends a file of frame_count
// frames.
std::vector<std::uint8_t> kwb_header_bytes(const KwbHeader& header);
void append_kwb_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame);
std::vector<std::uint8_t> kwb_end_bytes(std::uint32_t frame_count);
