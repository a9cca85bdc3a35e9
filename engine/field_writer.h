// Writes the fields of one frame into its payload, most significant bit first: the fields gather
// in a 64-bit accumulator in stream order and leave it four whole bytes at a time. A writer lives
// on the stack for one frame; stream bit p is bit p % 8 of byte p / 8.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "engine/bit_order.h"

// 32 bits in reverse order: bit 31 - i of the result is bit i of x.
inline uint32_t reverse_bits32(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(x);
}

class FieldWriter {
  public:
    // Starts at bit `start` of payload. The bits before it, and those after the last field, keep
    // what they held. The caller makes sure that every field fits in the payload.
    explicit FieldWriter(std::span<uint8_t> payload, int64_t start = 0)
        : base_(payload.data()), next_(payload.data() + start / 8),
          pending_bits_(static_cast<int32_t>(start % 8)) {
        // The bits of the first byte before the start are carried along unchanged. At a byte
        // boundary nothing is carried, and the byte (maybe the one past the payload) is not read.
        if (pending_bits_ > 0) pending_ = reverse_low_bits(*next_, pending_bits_);
    }
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;
    ~FieldWriter() { finish(); }

    // The low n bits of value (0 <= n <= 32), most significant first. The accumulator holds the
    // pending bits in its low pending_bits_ bits, the first of them on top, so a field is shifted
    // in as it is; the bits above have been stored and only ever move further up.
    void put(uint32_t value, int32_t n) {
        const uint64_t low = (uint64_t{1} << n) - 1u;
        pending_ = pending_ << n | (value & low);
        pending_bits_ += n;
        if (pending_bits_ < 32) return;
        pending_bits_ -= 32;
        // The 32 oldest pending bits, the first on top; turned round, the first lands in bit 0 of
        // the first byte.
        store_word(reverse_bits32(static_cast<uint32_t>(pending_ >> pending_bits_)));
        next_ += 4;
    }

    // Stores what is pending, keeping the bits of the last byte after the final field as they
    // were; returns the bit position after the fields. Putting more fields afterwards is an error.
    int64_t finish() {
        if (!finished_) {
            finished_ = true;
            int32_t left = pending_bits_;
            uint8_t* byte = next_;
            // Fewer than 32 bits: the first at bit 31 of the word, turned round to bit 0.
            uint32_t bits =
                left > 0 ? reverse_bits32(static_cast<uint32_t>(pending_ << (32 - left))) : 0u;
            for (; left >= 8; left -= 8, bits >>= 8)
                *byte++ = static_cast<uint8_t>(bits);
            if (left > 0) {
                const auto low = static_cast<uint8_t>((1u << left) - 1u);
                *byte = static_cast<uint8_t>((*byte & ~low) | (bits & low));
            }
        }
        return 8 * (next_ - base_) + pending_bits_;
    }

  private:
    void store_word(uint32_t word) {
        if constexpr (kLittleEndianWindows) {
            std::memcpy(next_, &word, sizeof word);
        } else {
            for (int i = 0; i < 4; ++i)
                next_[i] = static_cast<uint8_t>(word >> (8 * i));
        }
    }

    uint8_t* base_;
    uint8_t* next_;        // the byte the oldest pending bit belongs to
    int32_t pending_bits_; // stream bits not yet stored
    uint64_t pending_ = 0; // those bits in the low pending_bits_ bits, the first on top
    bool finished_ = false;
};
