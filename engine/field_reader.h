// Reads the fields of one frame from its payload, most significant bit first, as FieldWriter
// wrote them: a 64-bit window held most significant bit first is refilled from the payload as the
// fields use it up. Bits past the end of the payload read as zero. A reader lives on the stack.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/bit_order.h"

// 64 bits in reverse order: stream bit p of a little-endian window moves to bit 63 - p, so that
// the fields read from the top down, most significant bit first.
inline uint64_t reverse_bits64(uint64_t x) {
    // The bits within each byte turned round, then the bytes.
    x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
    x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
    return __builtin_bswap64(x);
}

// A small value, so that a loop over many fields keeps it in registers. Bits outside the payload
// read as zero, a field of n <= 0 bits is 0, and one wider than 32 bits keeps its last 32.
class FieldReader {
  public:
    // Starts at bit `start` of payload (0 <= start).
    explicit FieldReader(std::span<const uint8_t> payload, int64_t start = 0)
        : bytes_(payload.data()), limit_bytes_(static_cast<int64_t>(payload.size())),
          position_(start) {}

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
        read_run(n, out.size(), [out](std::size_t i, uint32_t field) { out[i] = field; });
    }

    // Reads count fields of n bits each, in order, handing each to use(index, field).
    template <typename Use> void read_run(int32_t n, std::size_t count, Use&& use) {
        if (static_cast<uint32_t>(n) - 1u >= 32u) {
            for (std::size_t i = 0; i < count; ++i)
                use(i, read(n));
            return;
        }
        // Each reload's fields come off a copy of the window; the position moves once for them.
        const std::size_t per_reload = static_cast<std::size_t>(kSureBits / n);
        for (std::size_t i = 0; i < count;) {
            reload();
            const std::size_t fields = std::min(count - i, per_reload);
            uint64_t window = window_;
            for (const std::size_t end = i + fields; i < end; ++i) {
                use(i, static_cast<uint32_t>(window >> (64 - n)));
                window <<= n;
            }
            const auto used = static_cast<int32_t>(fields) * n;
            window_ = window;
            available_ -= used;
            position_ += used;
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
