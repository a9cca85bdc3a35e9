// Writes the fields of one frame into its payload, most significant bit first: the fields gather
// in a 64-bit accumulator in stream order and leave it four whole bytes at a time. A writer lives
// on the stack for one frame; stream bit p is bit p % 8 of byte p / 8.
#pragma once

#include <cstdint>
#include <span>

#include "engine/bit_order.h"

class FieldWriter {
  public:
    // Starts at bit `start` of payload. The bits before it, and those after the last field, keep
    // what they held. The caller makes sure that every field fits in the payload.
    explicit FieldWriter(std::span<uint8_t> payload, int64_t start = 0)
        : base_(payload.data()), next_(payload.data() + start / 8),
          pending_bits_(static_cast<int32_t>(start % 8)) {
        // The bits of the first byte before the start are carried along unchanged. At a byte
        // boundary nothing is carried, and the byte (maybe the one past the payload) is not read.
        if (pending_bits_ > 0) pending_ = *next_ & ((1u << pending_bits_) - 1u);
    }
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;
    ~FieldWriter() { finish(); }

    // The low n bits of value (0 <= n <= 32), most significant first.
    void put(uint32_t value, int32_t n) {
        pending_ |= uint64_t{reverse_low_bits(value, n)} << pending_bits_;
        pending_bits_ += n;
        if (pending_bits_ < 32) return;
        for (int i = 0; i < 4; ++i)
            next_[i] = static_cast<uint8_t>(pending_ >> (8 * i));
        next_ += 4;
        pending_ >>= 32;
        pending_bits_ -= 32;
    }

    // Stores what is pending, keeping the bits of the last byte after the final field as they
    // were; returns the bit position after the fields. Putting more fields afterwards is an error.
    int64_t finish() {
        if (!finished_) {
            finished_ = true;
            int32_t left = pending_bits_;
            uint8_t* byte = next_;
            uint64_t bits = pending_;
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
    uint8_t* base_;
    uint8_t* next_;        // the byte the accumulator's bit 0 belongs to
    int32_t pending_bits_; // stream bits not yet stored
    uint64_t pending_ = 0; // those bits, the first in bit 0
    bool finished_ = false;
};
