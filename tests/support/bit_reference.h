// The frame's bit order done one bit at a time, as the reference the field writer, the field
// reader and the frame layout are checked against: stream bit p is bit p % 8 (from the least
// significant) of byte p / 8, and a field's first bit is its most significant.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bit_reference {

// Writes the low n bits of value at bit p and moves p past them; a field wider than 32 bits
// starts with zeros.
inline void put(std::span<uint8_t> bytes, int64_t& p, uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i, ++p) {
        const uint32_t bit = i < 32 ? (value >> i) & 1u : 0u;
        auto& byte = bytes[static_cast<std::size_t>(p / 8)];
        const auto mask = static_cast<uint8_t>(1u << (p % 8));
        byte = static_cast<uint8_t>(bit != 0 ? byte | mask : byte & ~mask);
    }
}

// Reads n bits from bit p and moves p past them. Bits outside the bytes read as zero, a field of
// n <= 0 bits is 0, and one wider than 32 bits keeps its last 32.
inline uint32_t get(std::span<const uint8_t> bytes, int64_t& p, int32_t n) {
    uint32_t field = 0;
    for (int32_t i = 0; i < n; ++i, ++p) {
        uint32_t bit = 0;
        if (p >= 0 && p < static_cast<int64_t>(bytes.size()) * 8)
            bit = (bytes[static_cast<std::size_t>(p / 8)] >> (p % 8)) & 1u;
        field = (field << 1) | bit;
    }
    return field;
}

// A payload of its own, written field after field from bit 0.
class Writer {
  public:
    explicit Writer(std::size_t bytes) : bytes_(bytes, 0) {}
    void put(uint32_t value, int32_t bits) { bit_reference::put(bytes_, position_, value, bits); }
    int64_t position() const { return position_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

// Fields read from a payload from bit 0 on.
struct Reader {
    std::span<const uint8_t> payload;
    int64_t position = 0;
    uint32_t read(int32_t n) { return get(payload, position, n); }
};

} // namespace bit_reference
