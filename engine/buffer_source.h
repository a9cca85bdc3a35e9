// Where an object's buffers come from: each its own fftw_malloc block, or carved in a fixed order
// from one block (the caller's memory, or the single allocation of a created object). Counting
// the same carving gives the size such a block needs, so the list of buffers exists only once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include <fftw3.h>

// Pointers to FFTW-aligned memory: owned (an fftw_malloc block of its own) or borrowed (carved
// from a block). Resetting one frees what it owns and leaves it null, so releasing twice is
// harmless.
struct FftwFree {
    bool owned = true;
    void operator()(void* p) const noexcept {
        if (owned) fftw_free(p);
    }
};
template <class T> using FftwArray = std::unique_ptr<T[], FftwFree>;
using ComplexArray = FftwArray<fftw_complex>;

// Allocates n zeroed elements with FFTW's SIMD alignment; null when the allocation fails.
template <class T> FftwArray<T> fftw_array(std::size_t n) {
    auto* p = static_cast<T*>(fftw_malloc(n * sizeof(T)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, n * sizeof(T));
    return FftwArray<T>(p);
}

// Every carved buffer starts on this boundary, which is at least what fftw_malloc gives: a plan
// made on fftw_malloc'd arrays then runs on carved ones too.
inline constexpr std::size_t kBufferAlignment = 64;

constexpr std::size_t align_up(std::size_t bytes) {
    return (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
}

class BufferSource {
  public:
    // Each buffer its own fftw_malloc block, owned by its array.
    static BufferSource heap() { return BufferSource(Kind::heap, {}); }
    // Buffers carved in order from block (aligned to kBufferAlignment), borrowed by their arrays;
    // a buffer that does not fit is refused.
    static BufferSource carve(std::span<std::byte> block) {
        return BufferSource(Kind::carve, block);
    }
    // Only counts the bytes a carving would take; every buffer it hands out is null.
    static BufferSource measure() { return BufferSource(Kind::measure, {}); }

    // n elements, zeroed unless zeroed is false (a carved buffer whose contents must survive).
    template <class T> FftwArray<T> take(std::size_t n, bool zeroed = true) {
        if (kind_ == Kind::heap) return note(fftw_array<T>(n));
        const std::size_t start = align_up(used_);
        used_ = start + n * sizeof(T);
        if (kind_ == Kind::measure) return nullptr;
        if (used_ > block_.size()) {
            refused_ = true;
            return nullptr;
        }
        void* p = block_.data() + start;
        if (zeroed) std::memset(p, 0, n * sizeof(T));
        return FftwArray<T>(static_cast<T*>(p), FftwFree{.owned = false});
    }

    // False once a buffer was refused (never while measuring).
    bool complete() const { return !refused_; }
    // The bytes carved or counted so far, from the start of the block.
    std::size_t used() const { return align_up(used_); }

  private:
    enum class Kind : uint8_t { heap, carve, measure };
    BufferSource(Kind kind, std::span<std::byte> block) : kind_(kind), block_(block) {}

    template <class T> FftwArray<T> note(FftwArray<T> array) {
        if (!array) refused_ = true;
        return array;
    }

    Kind kind_;
    std::span<std::byte> block_;
    std::size_t used_ = 0;
    bool refused_ = false;
};
