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
// At 8000 Hz a millisecond holds 8 one-byte samples, so a 20 ms PCMU or PCMA frame may carry at
// most 8 × 20 = 160 bytes.
constexpr std::size_t kG711BytesPerMs = 8; // one byte a sample at 8 kHz
// With the 8 bytes a millisecond above, this caps a G.711 frame at 480 bytes.
constexpr unsigned kG711LongestFrameMs = 60;

// Writes the low byte first (little-endian) and drops any bits above 16: 0x1234 becomes 0x34,
// 0x12.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Low half, then high half, so 8000 (0x1F40) goes out as 40 1F 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Each byte must lie from 0x21 to 0x7E, so a space or a control byte makes the name malformed.
bool is_printable_name(std::span<const std::uint8_t> name) {
    return std::all_of(name.begin(), name.end(),
                       [](std::uint8_t c) { return c > 0x20 && c < 0x7F; });
}

bool is_g711(const std::string& codec) {
    return codec == "PCMU" || codec == "PCMA";
}

// Why the header's codec cannot be read: unknown, or known but not at that rate or duration.
std::string codec_problem(const KwbHeader& header) {
    // G.711 names skip the lookup, so for them the message always blames the rate or frame
    // duration; mode only receives the lookup's answer.
    kw_mode mode;
    if (!is_g711(header.codec) && kw_mode_from_name(header.codec.c_str(), &mode) != KW_OK)
        return "unknown codec " + header.codec;
    return "codec " + header.codec + " does not run at " + std::to_string(header.sample_rate) +
           " Hz in " + std::to_string(header.frame_ms) + " ms frames";
}

// The most frame records a file can count in its end record.
constexpr std::uint64_t kMaxFrames = 0xFFFFFFFFu;

} // namespace

// The source may give fewer bytes than asked, so it is called until the span is full or it returns
// 0 (end of stream); position_ grows by what actually arrived, even on a short read.
bool KwbReader::read_exactly(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        const std::size_t step = source_(into.subspan(got));
        if (step == 0) break;
        got += step;
    }
    position_ += got;
    return got == into.size();
}

// width is 1, 2 or 4; bytes 40 1F read with width 2 give 0x1F40 = 8000.
std::optional<std::uint32_t> KwbReader::read_le(std::size_t width) {
    std::array<std::uint8_t, 4> bytes{};
    if (!read_exactly(std::span(bytes).first(width))) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

std::optional<KwbHeader> KwbReader::read_header(std::string& error) {
    std::array<std::uint8_t, 4> magic{};
    if (!read_exactly(magic)) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    if (magic != kMagic) {
        error = "not a .kwb file (unknown magic)";
        return std::nullopt;
    }
    const auto version = read_le(2);
    // The name size is read only after the version arrived, so a cut-short header is reported
    // once, as truncation.
    const auto name_size = version ? read_le(1) : std::nullopt;
    if (!version || !name_size) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    if (*version != kKwbVersion) {
        error = "unsupported .kwb version " + std::to_string(*version) + " (this program reads " +
                std::to_string(kKwbVersion) + ")";
        return std::nullopt;
    }
    // The size byte could say up to 255; zero and anything over the 31-byte limit are refused
    // before any name bytes are read.
    if (*name_size == 0 || *name_size > kKwbMaxNameBytes) {
        error = "malformed codec name";
        return std::nullopt;
    }
    std::vector<std::uint8_t> name(*name_size);
    if (!read_exactly(name)) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    if (!is_printable_name(name)) {
        error = "malformed codec name";
        return std::nullopt;
    }
    KwbHeader header;
    header.codec.assign(name.begin(), name.end());
    const auto rate = read_le(4);
    const auto frame_ms = rate ? read_le(2) : std::nullopt;
    if (!rate || !frame_ms) {
        error = "truncated inside the header";
        return std::nullopt;
    }
    header.sample_rate = *rate;
    header.frame_ms = static_cast<std::uint16_t>(*frame_ms);
    // codec_ and max_frame_bytes_ are set only when this check passes, so next_frame needs a
    // successful read_header first; otherwise its limit stays 0 and every non-empty frame is
    // refused.
    const auto limit = kwb_max_frame_bytes(header);
    if (!limit) {
        error = codec_problem(header);
        return std::nullopt;
    }
    codec_ = header.codec;
    max_frame_bytes_ = *limit;
    return header;
}

KwbReader::Step KwbReader::next_frame(std::vector<std::uint8_t>& frame, std::string& error) {
    // Frames are numbered from 1 in messages, so the first record read is "frame 1".
    const std::string frame_name = "frame " + std::to_string(frames_ + 1);
    const auto length = read_le(2);
    if (!length) {
        error = "truncated before its end record (after " + std::to_string(frames_) + " frames)";
        return Step::failed;
    }
    // 0xFFFF marks the end record and is never taken as a length.
    if (*length == kEndMarker) return check_end(error) ? Step::end : Step::failed;
    if (*length > max_frame_bytes_) {
        error = frame_name + " has " + std::to_string(*length) + " bytes, " + codec_ +
                " sends at most " + std::to_string(max_frame_bytes_);
        return Step::failed;
    }
    // Checked before the frame is read, so frames_ never exceeds what the end record's 4-byte
    // count can hold.
    if (frames_ == kMaxFrames) {
        error = "more frames than its end record can count";
        return Step::failed;
    }
    // Reuses the caller's buffer; a length of 0 gives an empty frame that still counts as a
    // record.
    frame.resize(*length);
    if (!read_exactly(frame)) {
        error = "truncated inside " + frame_name;
        return Step::failed;
    }
    ++frames_;
    return Step::frame;
}

bool KwbReader::check_end(std::string& error) {
    const auto count = read_le(4);
    if (!count) {
        error = "truncated inside the end record";
        return false;
    }
    if (*count != frames_) {
        error = "the end record counts " + std::to_string(*count) + " frames, the file holds " +
                std::to_string(frames_);
        return false;
    }
    // Drains the rest of the source in 4096-byte reads only to count trailing bytes; any byte left
    // there fails the file.
    std::array<std::uint8_t, 4096> rest{};
    std::uint64_t after = 0;
    while (const std::size_t got = source_(rest))
        after += got;
    if (after != 0) {
        error = std::to_string(after) + " bytes after the end record";
        return false;
    }
    return true;
}

std::optional<std::size_t> kwb_max_frame_bytes(const KwbHeader& header) {
    if (is_g711(header.codec)) {
        if (header.sample_rate != kG711Rate || header.frame_ms == 0 ||
            header.frame_ms > kG711LongestFrameMs)
            return std::nullopt;
        // For example, PCMA at 8000 Hz in 30 ms frames may carry up to 240 bytes.
        return kG711BytesPerMs * header.frame_ms;
    }
    kw_mode mode;
    kw_mode_info info{};
    // Every other codec must name a mode whose rate and frame duration match the header exactly;
    // its cap is that mode's bytes per frame.
    if (kw_mode_from_name(header.codec.c_str(), &mode) != KW_OK ||
        kw_mode_get_info(mode, &info) != KW_OK || header.sample_rate != info.sample_rate ||
        header.frame_ms != info.frame_ms)
        return std::nullopt;
    return info.bytes_per_frame;
}

std::optional<KwbStream> read_kwb(std::span<const std::uint8_t> file, std::string& error) {
    // file is this function's own copy of the span; the source narrows it after each call, so
    // reads go on where the last stopped and return 0 once it is used up.
    KwbReader reader([&file](std::span<std::uint8_t> into) {
        const std::size_t count = std::min(into.size(), file.size());
        std::copy_n(file.begin(), count, into.begin());
        file = file.subspan(count);
        return count;
    });
    KwbStream stream;
    auto header = reader.read_header(error);
    if (!header) return std::nullopt;
    stream.header = std::move(*header);
    std::vector<std::uint8_t> frame;
    for (;;) {
        // Taken before the record is read; the frame's bytes start 2 bytes later, past the length.
        // With a 4-byte name the header takes 4+2+1+4+4+2 = 17 bytes, so the first frame's bytes
        // lie at offset 19.
        const std::uint64_t record_start = reader.position();
        switch (reader.next_frame(frame, error)) {
        case KwbReader::Step::frame:
            // Only the offset and size are kept, so the frames are read later from the same file
            // bytes.
            stream.frames.push_back({static_cast<std::size_t>(record_start + 2), frame.size()});
            break;
        case KwbReader::Step::end:
            return stream;
        case KwbReader::Step::failed:
            return std::nullopt;
        }
    }
}

std::vector<std::uint8_t> kwb_header_bytes(const KwbHeader& header) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    put16(out, kKwbVersion);
    // One length byte, then the name without a terminator, as read_header reads it back.
    out.push_back(static_cast<std::uint8_t>(header.codec.size()));
    out.insert(out.end(), header.codec.begin(), header.codec.end());
    put32(out, header.sample_rate);
    put16(out, header.frame_ms);
    return out;
}

void append_kwb_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame) {
    // The 2-byte length comes first; a reader refuses any length above the codec's largest frame.
    put16(out, static_cast<std::uint32_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
}

std::vector<std::uint8_t> kwb_end_bytes(std::uint32_t frame_count) {
    std::vector<std::uint8_t> out;
    // A reader accepts this only when the count equals the frame records before it and nothing
    // follows.
    put16(out, kEndMarker);
    put32(out, frame_count);
    return out;
}
