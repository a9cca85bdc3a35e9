// The stages of the spectrum rebuild inside reconstruct_spectrum, on the fields get_frame read
// from the frame: the group bins, the peak placement and the energy normalisation. Each takes the
// mode's row, the code values made with it and the frame's fields, and writes the synthesis
// spectrum, noting in a WrittenBins which bins it set.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"

// The most bins a spectrum of any mode has.
inline constexpr int32_t kMaxSpectrumBins =
    std::ranges::max(kModeTable, {}, [](const ModeInfo& mode) {
        return mode.spectrum_bins();
    }).spectrum_bins();

// The bins the rebuild of one frame has written, one bit each. Every other bin still holds the
// +0.0 the spectrum was cleared to, which adds nothing to an energy sum and stays +0.0 when
// scaled by a finite gain; so the normalisation visits only these, in ascending order.
class WrittenBins {
  public:
    // 0 <= bin < kMaxSpectrumBins.
    void mark(int64_t bin) {
        words_[static_cast<std::size_t>(bin >> 6)] |= uint64_t{1} << (bin & 63);
    }

    // Writes the marked bins of [first, end) to out in ascending order; returns how many.
    std::size_t list(int32_t first, int32_t end, uint16_t* out) const {
        std::size_t count = 0;
        if (first >= end) return 0;
        const auto last_word = static_cast<std::size_t>((end - 1) >> 6);
        for (auto w = static_cast<std::size_t>(first >> 6); w <= last_word; ++w) {
            uint64_t bits = words_[w];
            if (w == static_cast<std::size_t>(first >> 6)) bits &= ~uint64_t{0} << (first & 63);
            if (w == last_word && ((end & 63) != 0)) bits &= ~(~uint64_t{0} << (end & 63));
            for (; bits != 0; bits &= bits - 1)
                out[count++] = static_cast<uint16_t>(64 * w + std::countr_zero(bits));
        }
        return count;
    }

  private:
    std::array<uint64_t, (kMaxSpectrumBins + 63) / 64> words_{};
};

// Writes each group record's value into its bin.
void rebuild_group_bins(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                        const FrameFields& fields, Synthesis& synthesis, WrittenBins& written);
// Walks the position codes and writes every peak's bin.
void place_peaks(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                 const FrameFields& fields, Synthesis& synthesis, WrittenBins& written);
// Modes with energy words: scales the bands to the energies the encoder measured. The spectrum
// is the cleared one with only the written bins set.
void normalise_energy(const ModeInfo& mode, const FrameFields& fields, const WrittenBins& written,
                      Synthesis& synthesis);
