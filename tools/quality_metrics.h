// Objective quality figures of a decoded file against its reference: the codec delay found by
// cross-correlation, the log-spectral distance and the segmental SNR, all on 16-bit mono PCM,
// plus the small RIFF/WAVE reader the quality tool uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwq {

// The delay d at which decoded[i + d] lines up best with reference[i], searched in
// [expected - max_lag, expected + max_lag]: the lag of the largest cross-correlation (ties go to
// the lag nearer expected). A codec whose delay is known is searched only near it, so that a
// waveform without phase cannot line up at a far lag instead.
// correlation is that peak over the geometric mean of the two signals' energies: near 1 for a
// faithful waveform, small where the codec rebuilt the spectrum without the phase, so that the
// delay is only a best guess. Both are 0 when either signal is empty or all zeros.
struct DelayEstimate {
    long samples = 0;
    double correlation = 0.0;
};
DelayEstimate find_delay(std::span<const int16_t> reference, std::span<const int16_t> decoded,
                         long max_lag, long expected = 0);

// The two signals cut to the stretch they share once decoded is shifted back by delay.
struct AlignedPair {
    std::span<const int16_t> reference;
    std::span<const int16_t> decoded;
};
AlignedPair align(std::span<const int16_t> reference, std::span<const int16_t> decoded, long delay);

// A reference frame whose mean power is below this, relative to a full-scale square wave
// (32768^2), is silent: both figures leave it out.
inline constexpr double kSilenceDbfs = -60.0;

// Segmental SNR frames are clamped to this range so that silent-ish and perfect frames do not
// dominate the mean.
inline constexpr double kSegSnrFloorDb = -10.0;
inline constexpr double kSegSnrCeilingDb = 35.0;

// Log-spectral distance: each bin's power is normalised so that a full-scale sine peaks at
// 0 dB, then floored at this level before the logarithm, so bins the codec left empty count
// as this far down rather than minus infinity.
inline constexpr double kLsdFloorDb = -90.0;

// A figure averaged over the frames that took part (the non-silent reference frames).
struct FrameAverage {
    double value_db = 0.0;
    std::size_t frames = 0;
};

// Mean over non-overlapping frames of frame_length samples of 10 log10(reference energy /
// error energy), each frame clamped to [kSegSnrFloorDb, kSegSnrCeilingDb]. Empty when no
// frame is above the silence threshold.
std::optional<FrameAverage> segmental_snr_db(std::span<const int16_t> reference,
                                             std::span<const int16_t> decoded,
                                             std::size_t frame_length);

// Mean over frames of frame_length samples (periodic Hann window, hop of half a frame, real
// FFT) of the RMS over bins 0..frame_length/2 of the difference of the two power spectra in dB.
// Empty when no frame is above the silence threshold.
std::optional<FrameAverage> log_spectral_distance_db(std::span<const int16_t> reference,
                                                     std::span<const int16_t> decoded,
                                                     std::size_t frame_length);

// The audio band a codec keeps: the long-term power spectra of the two signals (the frames of the
// log-spectral distance that are not silent) are summed in bands of kBandwidthBandHz; among the
// bands where the input has something to keep (no more than kBandwidthInputRangeDb below its
// strongest band, and kBandwidthAboveFloorDb above the level of bins at kLsdFloorDb), the kept
// ones are those where the decoded power is within kBandwidthToleranceDb of the input's. The
// result is the upper edge of the last band of the first run of kept bands: the first band lost
// after a kept one ends it. 0 when no band is kept; empty when every reference frame is silent.
inline constexpr double kBandwidthBandHz = 250.0;
inline constexpr double kBandwidthToleranceDb = 20.0;
inline constexpr double kBandwidthInputRangeDb = 60.0;
inline constexpr double kBandwidthAboveFloorDb = 10.0;
std::optional<double> bandwidth_hz(std::span<const int16_t> reference,
                                   std::span<const int16_t> decoded, std::size_t frame_length,
                                   unsigned rate);

// The frame lengths the quality tool uses at a sample rate: 20 ms for the segmental SNR and
// 32 ms for the log-spectral distance.
constexpr std::size_t segsnr_frame_length(unsigned rate) {
    return rate / 50;
}
constexpr std::size_t lsd_frame_length(unsigned rate) {
    return rate * 32 / 1000;
}

// A 16-bit mono PCM WAV file's rate and samples; `error` says why a file was refused.
struct MonoPcm16 {
    unsigned rate = 0;
    std::vector<int16_t> samples;
    std::string error;
};
// Walks the RIFF chunks (odd-sized ones carry a pad byte) and accepts format 1 or the
// extensible format with 16-bit mono PCM; a data chunk that runs past the end is cut there.
MonoPcm16 parse_mono_pcm16(std::span<const uint8_t> bytes);

// The most a WAV file can be: its RIFF size field counts 32 bits past the first 8 bytes.
inline constexpr std::uint64_t kMaxWavFileBytes = 0xFFFFFFFFull + 8;

// Reads and parses the file at path. Something that does not start as a RIFF/WAVE file (a
// device such as /dev/zero) is refused after its first 12 bytes, and nothing past
// kMaxWavFileBytes is read, so any path costs bounded time and memory.
MonoPcm16 load_mono_pcm16(const std::string& path);

} // namespace kwq
