// SHA-256 of a byte stream, fed in pieces, for the conformance hashes of bitstreams, decoded
// audio and output files. Small and dependency-free; speed is not a concern here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class Sha256 {
  public:
    Sha256();
    void update(std::span<const uint8_t> bytes);
    void update(std::string_view text);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string hex_digest();

  private:
    void compress(std::span<const uint8_t, 64> block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> block_{};
    std::size_t block_used_ = 0;
    uint64_t total_bytes_ = 0;
};

// One-shot digest of a whole buffer.
std::string sha256_hex(std::span<const uint8_t> bytes);
