// Reading and writing .kwb bitstream files (the layout is described in kwb_format.h): a reader
// over the bytes of a whole file that checks every field before it trusts it, and the writers
// of the header, frame and end records.
#include "app/kwb_format.h"

#include <algorithm>
#include <array>

#include "kwcodec/kwcodec.h"

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'W', 'B', 'F'};
constexpr std::uint16_t kEndMarker = 0xFFFF;
constexpr unsigned kG711Rate = 8000;
constexpr std::size_t kG711BytesPerMs = 8; // one byte a sample at 8 kHz
constexpr unsigned kG711LongestFrameMs = 60;

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A cursor over the file that never reads past its end.
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t left() const { return bytes_.size() - position_; }
    bool skip(std::size_t count) {
        if (left() < count) return false;
        position_ += count;
        return true;
    }
    std::optional<std::uint32_t> read_le(std::size_t width) {
        if (left() < width) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint32_t>(bytes_[position_ + i]) << (8 * i);
        position_ += width;
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t count) {
        const auto taken = bytes_.subspan(position_, count);
        position_ += count;
        return taken;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

bool is_printable_name(std::span<const std::uint8_t> name) {
    return std::all_of(name.begin(), name.end(),
                       [](std::uint8_t c) { return c > 0x20 && c < 0x7F; });
}

bool is_g711(const std::string& codec) {
    return codec == "PCMU" || codec == "PCMA";
}

std::optional<KwbHeader> read_header(ByteReader& in, std::string& error) {
    if (in.left() < kMagic.size()) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    const auto magic = in.take(kMagic.size());
    if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
        error = "not a .kwb file (unknown magic)";
        return std::nullopt;
    }
    const auto version = in.read_le(2);
    const auto name_size = in.read_le(1);
    if (!version || !name_size) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    if (*version != kKwbVersion) {
        error = "unsupported .kwb version " + std::to_string(*version) + " (this program reads " +
                std::to_string(kKwbVersion) + ")";
        return std::nullopt;
    }
    if (*name_size == 0 || *name_size > kKwbMaxNameBytes || in.left() < *name_size) {
        error = in.left() < *name_size ? "truncated inside the header" : "malformed codec name";
        return std::nullopt;
    }
    const auto name = in.take(*name_size);
    if (!is_printable_name(name)) {
        error = "malformed codec name";
        return std::nullopt;
    }
    KwbHeader header;
    header.codec.assign(name.begin(), name.end());
    const auto rate = in.read_le(4);
    const auto frame_ms = in.read_le(2);
    if (!rate || !frame_ms) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    header.sample_rate = *rate;
    header.frame_ms = static_cast<std::uint16_t>(*frame_ms);
    return header;
}

// Checks the codec of the header and gives its largest frame.
std::optional<std::size_t> check_codec(const KwbHeader& header, std::string& error) {
    const auto limit = kwb_max_frame_bytes(header);
    if (limit) return limit;
    kw_mode mode;
    if (!is_g711(header.codec) && kw_mode_from_name(header.codec.c_str(), &mode) != KW_OK) {
        error = "unknown codec " + header.codec;
    } else {
        error = "codec " + header.codec + " does not run at " + std::to_string(header.sample_rate) +
                " Hz in " + std::to_string(header.frame_ms) + " ms frames";
    }
    return std::nullopt;
}

// Reads the frame records up to and including the end record.
bool read_frames(ByteReader& in, const KwbHeader& header, std::size_t max_frame_bytes,
                 std::vector<KwbFrameRef>& frames, std::string& error) {
    for (;;) {
        const std::string frame_name = "frame " + std::to_string(frames.size() + 1);
        const auto length = in.read_le(2);
        if (!length) {
            error = "truncated before its end record (after " + std::to_string(frames.size()) +
                    " frames)";
            return false;
        }
        if (*length == kEndMarker) break;
        if (*length > max_frame_bytes) {
            error = frame_name + " has " + std::to_string(*length) + " bytes, " + header.codec +
                    " sends at most " + std::to_string(max_frame_bytes);
            return false;
        }
        const std::size_t offset = in.position();
        if (!in.skip(*length)) {
            error = "truncated inside " + frame_name;
            return false;
        }
        frames.push_back({offset, *length});
    }
    const auto count = in.read_le(4);
    if (!count) {
        error = "truncated inside the end record";
        return false;
    }
    if (*count != frames.size()) {
        error = "the end record counts " + std::to_string(*count) + " frames, the file holds " +
                std::to_string(frames.size());
        return false;
    }
    if (in.left() != 0) {
        error = std::to_string(in.left()) + " bytes after the end record";
        return false;
    }
    return true;
}

} // namespace

std::optional<std::size_t> kwb_max_frame_bytes(const KwbHeader& header) {
    if (is_g711(header.codec)) {
        if (header.sample_rate != kG711Rate || header.frame_ms == 0 ||
            header.frame_ms > kG711LongestFrameMs)
            return std::nullopt;
        return kG711BytesPerMs * header.frame_ms;
    }
    kw_mode mode;
    kw_mode_info info{};
    if (kw_mode_from_name(header.codec.c_str(), &mode) != KW_OK ||
        kw_mode_get_info(mode, &info) != KW_OK || header.sample_rate != info.sample_rate ||
        header.frame_ms != info.frame_ms)
        return std::nullopt;
    return info.bytes_per_frame;
}

std::optional<KwbStream> read_kwb(std::span<const std::uint8_t> file, std::string& error) {
    ByteReader in(file);
    KwbStream stream;
    auto header = read_header(in, error);
    if (!header) return std::nullopt;
    const auto max_frame_bytes = check_codec(*header, error);
    if (!max_frame_bytes) return std::nullopt;
    stream.header = std::move(*header);
    if (!read_frames(in, stream.header, *max_frame_bytes, stream.frames, error))
        return std::nullopt;
    return stream;
}

std::vector<std::uint8_t> kwb_header_bytes(const KwbHeader& header) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    put16(out, kKwbVersion);
    out.push_back(static_cast<std::uint8_t>(header.codec.size()));
    out.insert(out.end(), header.codec.begin(), header.codec.end());
    put32(out, header.sample_rate);
    put16(out, header.frame_ms);
    return out;
}

void append_kwb_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame) {
    put16(out, static_cast<std::uint32_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
}

std::vector<std::uint8_t> kwb_end_bytes(std::uint32_t frame_count) {
    std::vector<std::uint8_t> out;
    put16(out, kEndMarker);
    put32(out, frame_count);
    return out;
}
