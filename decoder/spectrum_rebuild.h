// The stages of the spectrum rebuild inside reconstruct_spectrum, on the fields get_frame read
// from the frame: the group bins, the peak placement and the energy normalisation. Each takes the
// mode's row, the code values made with it and the frame's fields, and writes the synthesis
// spectrum, noting in a WrittenBins which bins it set.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"

// The most bins a spectrum of any mode has.
inline constexpr int32_t kMaxSpectrumBins =
    std::ranges::max(kModeTable, {}, [](const ModeInfo& mode) {
        return mode.spectrum_bins();
    }).spectrum_bins();

// The bins the rebuild of one frame has written, in the modes whose energy normalisation needs
// them (one flag each; the other modes note nothing). Every other bin still holds the +0.0 the
// spectrum was cleared to, which adds nothing to an energy sum and stays +0.0 when scaled by a
// finite gain; so the normalisation visits only these, in ascending order. A flag is a store of
// its own, with no read of its neighbours' flags to wait for.
class WrittenBins {
  public:
    explicit WrittenBins(const ModeInfo& mode)
        : tracking_(mode.energy_words != EnergyWords::none),
          bins_(std::clamp(mode.spectrum_bins(), 0, kMaxSpectrumBins)) {
        if (tracking_) std::fill_n(flags_.begin(), bins_, uint8_t{0});
    }

    // 0 <= bin < the mode's spectrum_bins.
    void mark(int64_t bin) {
        if (tracking_) flags_[static_cast<std::size_t>(bin)] = 1;
    }

    // Writes the marked bins of [first, end) to out in ascending order; returns how many. out
    // has room for every bin of the range.
    std::size_t list(const Kernels& kernels, int32_t first, int32_t end, uint16_t* out) const {
        if (!tracking_) return 0;
        const int32_t from = std::max(first, 0);
        const int32_t to = std::min(end, bins_);
        return from < to ? kernels.list_flagged(flags_.data(), from, to, out) : 0;
    }

  private:
    bool tracking_;
    int32_t bins_;
    std::array<uint8_t, kMaxSpectrumBins> flags_; // the first bins_ cleared while tracking
};

// Writes each group record's value into its bin.
void rebuild_group_bins(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                        const FrameFields& fields, Synthesis& synthesis, WrittenBins& written);
// Walks the position codes and writes every peak's bin.
void place_peaks(const ModeInfo& mode, const CodeScales& scales, const CodeTables& tables,
                 const FrameFields& fields, Synthesis& synthesis, WrittenBins& written);
// Modes with energy words: scales the bands to the energies the encoder measured. The spectrum
// is the cleared one with only the written bins set.
void normalise_energy(const ModeInfo& mode, const Kernels& kernels, const FrameFields& fields,
                      const WrittenBins& written, Synthesis& synthesis);
