// The decoder's per-frame field reader: checks the read channel once when a frame starts, then
// takes the frame's fields from a 64-bit window held most significant bit first, and leaves the
// channel's bit position where bitchan_read would have left it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/bit_order.h"
#include "engine/engine_state.h"

// 64 bits in reverse order: stream bit p of a little-endian window moves to bit 63 - p, so that
// the fields read from the top down, most significant bit first.
inline uint64_t reverse_bits64(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
    x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FF00FF00FFu) | ((x & 0x00FF00FF00FF00FFu) << 8);
    x = ((x >> 16) & 0x0000FFFF0000FFFFu) | ((x & 0x0000FFFF0000FFFFu) << 16);
    return (x >> 32) | (x << 32);
}

// The reading state of one frame: a small value, so that a loop over many fields can work on a
// local copy that stays in registers. Reads what bitchan_read(engine, 1, ...) reads field by
// field: bits outside the payload read as zero, a field of n <= 0 bits is 0, and one wider than
// 32 bits keeps its last 32.
class FieldCursor {
  public:
    FieldCursor() = default;
    FieldCursor(const uint8_t* bytes, int64_t limit_bytes, int64_t position)
        : bytes_(bytes), limit_bytes_(limit_bytes), position_(position) {}

    uint32_t read(int32_t n) {
        if (static_cast<uint32_t>(n) - 1u < 32u) return take(n);
        return read_unusual(n);
    }

    // A reload makes at least this many of the next bits ready in the window.
    static constexpr int32_t kSureBits = 57;

    // Loads the window afresh from the next bit, after which fields of up to kSureBits bits in
    // all can be taken by take_sure. Reloading never changes what is read next, so a run of
    // fields known to fit is read without testing the window before each one (a test whose
    // outcome changes every few fields, and is often mispredicted).
    void reload() { refill(); }

    // The next n bits (1 <= n <= 32) of those a reload made ready.
    uint32_t take_sure(int32_t n) {
        const auto field = static_cast<uint32_t>(window_ >> (64 - n));
        window_ <<= n;
        available_ -= n;
        position_ += n;
        return field;
    }

    // Reads out.size() fields of n bits each, in order.
    void read_fields(int32_t n, std::span<uint32_t> out) {
        if (static_cast<uint32_t>(n) - 1u >= 32u) {
            for (uint32_t& field : out)
                field = read(n);
            return;
        }
        const std::size_t per_reload = static_cast<std::size_t>(kSureBits / n);
        for (std::size_t i = 0; i < out.size();) {
            reload();
            const std::size_t end = std::min(out.size(), i + per_reload);
            for (; i < end; ++i)
                out[i] = take_sure(n);
        }
    }

    int64_t position() const { return position_; }

  private:
    // Widths no mode uses: nothing for n <= 0, only the last 32 bits of a wider field.
    uint32_t read_unusual(int32_t n) {
        if (n <= 0) return 0;
        while (n > 32) {
            const int32_t skipped = std::min(n - 32, 32);
            take(skipped);
            n -= skipped;
        }
        return take(n);
    }

    // 1 <= n <= 32.
    uint32_t take(int32_t n) {
        if (available_ < n) refill();
        return take_sure(n);
    }

    // Loads the window from the byte of the next bit on: at least 57 valid bits, the next one on
    // top. Near the end of the payload the missing bytes read as zero, as do all bits past it.
    void refill() {
        const int64_t byte_index = position_ >> 3;
        const int64_t left = limit_bytes_ - byte_index;
        uint64_t window = 0;
        if (kLittleEndianWindows && left >= 8) {
            window = load_window(bytes_ + byte_index);
        } else {
            for (int64_t i = 0; i < std::min<int64_t>(left, 8); ++i)
                window |= uint64_t{bytes_[byte_index + i]} << (8 * i);
        }
        const auto shift = static_cast<int32_t>(position_ & 7);
        window_ = reverse_bits64(window) << shift;
        available_ = 64 - shift;
    }

    const uint8_t* bytes_ = nullptr;
    int64_t limit_bytes_ = 0;
    int64_t position_ = 0;
    uint64_t window_ = 0;
    int32_t available_ = 0;
};

// The decoder's read channel for one frame: checked once when the frame starts. A refused
// channel reads every field as 0 and does not move; otherwise the channel's position moves on by
// every bit read, as with bitchan_read.
class FieldReader {
  public:
    explicit FieldReader(EngineState& engine) : channel_(engine.bit_channels[1]) {
        usable_ = channel_.capacity != 0 && channel_.direction == kBitRead;
        // The payload length bounds every read; a detached channel has nothing to read.
        if (usable_ && channel_.buffer != nullptr) {
            cursor = FieldCursor(channel_.buffer,
                                 int64_t{engine.mode->frame_bytes} - engine.mode->header_bytes,
                                 channel_.bit_position);
        } else if (usable_) {
            cursor = FieldCursor(nullptr, 0, channel_.bit_position);
        }
    }
    FieldReader(const FieldReader&) = delete;
    FieldReader& operator=(const FieldReader&) = delete;
    ~FieldReader() {
        if (usable_) channel_.bit_position = static_cast<int32_t>(cursor.position());
    }

    uint32_t read(int32_t n) { return cursor.read(n); }

    // A function that reads many fields copies the cursor, reads from the copy (which the
    // compiler can keep in registers) and puts it back.
    FieldCursor cursor;

  private:
    BitChannel& channel_;
    bool usable_ = false;
};
