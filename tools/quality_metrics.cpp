// The quality figures: FFT cross-correlation for the delay, segmental SNR over 20 ms frames and
// log-spectral distance over Hann-windowed FFT frames, and the tool's 16-bit mono WAV reader.
// Everything is computed in double precision with FFTW.
#include "tools/quality_metrics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fftw3.h>

namespace kwq {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kTwoPi = 6.283185307179586;

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
struct PlanDestroy {
    void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};
using RealBuffer = std::unique_ptr<double[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy>;

RealBuffer real_buffer(std::size_t n) {
    return RealBuffer(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
}
ComplexBuffer complex_buffer(std::size_t n) {
    return ComplexBuffer(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n)));
}

std::size_t next_power_of_two(std::size_t n) {
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// The real FFT of samples zero-padded to size.
ComplexBuffer spectrum_of(std::span<const int16_t> samples, std::size_t size) {
    RealBuffer time = real_buffer(size);
    ComplexBuffer freq = complex_buffer(size / 2 + 1);
    Plan plan(fftw_plan_dft_r2c_1d(static_cast<int>(size), time.get(), freq.get(), FFTW_ESTIMATE));
    std::fill_n(time.get(), size, 0.0);
    std::copy(samples.begin(), samples.end(), time.get());
    fftw_execute(plan.get());
    return freq;
}

bool all_zero(std::span<const int16_t> samples) {
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

double energy(std::span<const int16_t> samples) {
    double sum = 0.0;
    for (int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return sum;
}

bool is_silent(std::span<const int16_t> frame) {
    const double mean_power = energy(frame) / (kFullScale * kFullScale * frame.size());
    return mean_power < std::pow(10.0, kSilenceDbfs / 10.0);
}

// One frame's windowed power spectrum, normalised so that a full-scale sine peaks at 1, and
// floored at kLsdFloorDb: the bins' levels in dB.
class FrameSpectrum {
  public:
    explicit FrameSpectrum(std::size_t frame_length)
        : length_(frame_length), time_(real_buffer(frame_length)),
          freq_(complex_buffer(frame_length / 2 + 1)),
          plan_(fftw_plan_dft_r2c_1d(static_cast<int>(frame_length), time_.get(), freq_.get(),
                                     FFTW_ESTIMATE)),
          window_(frame_length), levels_db_(frame_length / 2 + 1) {
        // Periodic Hann (divided by the length, not the length less one): a sine on a bin
        // then reaches only that bin and its two neighbours.
        double window_sum = 0.0;
        for (std::size_t i = 0; i < length_; ++i) {
            window_[i] = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / length_);
            window_sum += window_[i];
        }
        // A full-scale sine on a bin gives |X| = 32768 * sum(w) / 2.
        const double peak = kFullScale * window_sum / 2.0;
        normalisation_ = 1.0 / (peak * peak);
    }

    std::span<const double> levels_db(std::span<const int16_t> frame) {
        for (std::size_t i = 0; i < length_; ++i)
            time_[i] = window_[i] * frame[i];
        fftw_execute(plan_.get());
        const double floor = std::pow(10.0, kLsdFloorDb / 10.0);
        for (std::size_t k = 0; k < levels_db_.size(); ++k) {
            const double power =
                (freq_[k][0] * freq_[k][0] + freq_[k][1] * freq_[k][1]) * normalisation_;
            levels_db_[k] = 10.0 * std::log10(std::max(power, floor));
        }
        return levels_db_;
    }

  private:
    std::size_t length_;
    RealBuffer time_;
    ComplexBuffer freq_;
    Plan plan_;
    std::vector<double> window_;
    std::vector<double> levels_db_;
    double normalisation_ = 1.0;
};

uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}
uint16_t get_u16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
bool tag_is(std::span<const uint8_t> bytes, std::size_t at, const char* tag) {
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// Why a format chunk does not describe 16-bit mono PCM, or an empty string when it does.
std::string format_problem(std::span<const uint8_t> chunk) {
    if (chunk.size() < 16) return "format chunk too short";
    constexpr uint16_t kPcm = 1;
    constexpr uint16_t kExtensible = 0xfffe;
    uint16_t format = get_u16(chunk, 0);
    // The extensible format names its real format in the first two bytes of its sub-format.
    if (format == kExtensible && chunk.size() >= 26) format = get_u16(chunk, 24);
    if (format != kPcm) return "not PCM";
    if (get_u16(chunk, 2) != 1) return "not mono";
    if (get_u16(chunk, 14) != 16) return "not 16-bit";
    return {};
}

} // namespace

DelayEstimate find_delay(std::span<const int16_t> reference, std::span<const int16_t> decoded,
                         long max_lag, long expected) {
    if (reference.empty() || decoded.empty() || all_zero(reference) || all_zero(decoded)) return {};
    // Padding to the sum of both lengths keeps the circular correlation free of wrap-around.
    const std::size_t size = next_power_of_two(reference.size() + decoded.size());
    ComplexBuffer ref_spectrum = spectrum_of(reference, size);
    ComplexBuffer product = spectrum_of(decoded, size);
    for (std::size_t k = 0; k < size / 2 + 1; ++k) {
        const std::complex<double> r(ref_spectrum[k][0], -ref_spectrum[k][1]);
        const std::complex<double> d(product[k][0], product[k][1]);
        const std::complex<double> c = r * d;
        product[k][0] = c.real();
        product[k][1] = c.imag();
    }
    // correlation[l mod size] = sum over i of reference[i] * decoded[i + l].
    RealBuffer correlation = real_buffer(size);
    Plan inverse(fftw_plan_dft_c2r_1d(static_cast<int>(size), product.get(), correlation.get(),
                                      FFTW_ESTIMATE));
    fftw_execute(inverse.get());

    // The circular correlation holds lags of magnitude below size / 2 only; the search ends
    // where both of its ends are past them, however wide the bound asked for.
    const long lag_limit = static_cast<long>(size / 2) - 1;
    max_lag = std::min(max_lag, lag_limit + std::abs(expected));
    const auto at = [&](long lag) {
        return correlation[static_cast<std::size_t>(lag < 0 ? lag + static_cast<long>(size) : lag)];
    };
    long best_lag = 0;
    double best = 0.0;
    bool found = false;
    for (long distance = 0; distance <= max_lag; ++distance) {
        for (long lag : {expected + distance, expected - distance}) {
            if (lag < -lag_limit || lag > lag_limit) continue;
            if (!found || at(lag) > best) {
                best = at(lag);
                best_lag = lag;
                found = true;
            }
        }
    }
    if (!found) return {};
    // FFTW's inverse transform is unscaled: a factor of size.
    const double peak = best / static_cast<double>(size);
    return {best_lag, peak / std::sqrt(energy(reference) * energy(decoded))};
}

AlignedPair align(std::span<const int16_t> reference, std::span<const int16_t> decoded,
                  long delay) {
    // A positive delay drops the decoded signal's first samples, a negative one the
    // reference's.
    const auto skip_decoded = static_cast<std::size_t>(std::max(delay, 0L));
    const auto skip_reference = static_cast<std::size_t>(std::max(-delay, 0L));
    if (skip_decoded >= decoded.size() || skip_reference >= reference.size()) return {};
    reference = reference.subspan(skip_reference);
    decoded = decoded.subspan(skip_decoded);
    const std::size_t shared = std::min(reference.size(), decoded.size());
    return {reference.first(shared), decoded.first(shared)};
}

std::optional<FrameAverage> segmental_snr_db(std::span<const int16_t> reference,
                                             std::span<const int16_t> decoded,
                                             std::size_t frame_length) {
    const std::size_t length = std::min(reference.size(), decoded.size());
    double sum_db = 0.0;
    std::size_t frames = 0;
    for (std::size_t start = 0; frame_length > 0 && start + frame_length <= length;
         start += frame_length) {
        const auto ref_frame = reference.subspan(start, frame_length);
        if (is_silent(ref_frame)) continue;
        double error = 0.0;
        for (std::size_t i = 0; i < frame_length; ++i) {
            const double difference = static_cast<double>(ref_frame[i]) - decoded[start + i];
            error += difference * difference;
        }
        // An exact frame has no error: it counts at the ceiling.
        const double snr =
            error > 0.0 ? 10.0 * std::log10(energy(ref_frame) / error) : kSegSnrCeilingDb;
        sum_db += std::clamp(snr, kSegSnrFloorDb, kSegSnrCeilingDb);
        ++frames;
    }
    if (frames == 0) return std::nullopt;
    return FrameAverage{sum_db / frames, frames};
}

std::optional<FrameAverage> log_spectral_distance_db(std::span<const int16_t> reference,
                                                     std::span<const int16_t> decoded,
                                                     std::size_t frame_length) {
    const std::size_t length = std::min(reference.size(), decoded.size());
    if (frame_length < 2 || length < frame_length) return std::nullopt;
    FrameSpectrum ref_spectrum(frame_length);
    FrameSpectrum dec_spectrum(frame_length);
    double sum_db = 0.0;
    std::size_t frames = 0;
    for (std::size_t start = 0; start + frame_length <= length; start += frame_length / 2) {
        const auto ref_frame = reference.subspan(start, frame_length);
        if (is_silent(ref_frame)) continue;
        const auto ref_db = ref_spectrum.levels_db(ref_frame);
        const auto dec_db = dec_spectrum.levels_db(decoded.subspan(start, frame_length));
        double squares = 0.0;
        for (std::size_t k = 0; k < ref_db.size(); ++k)
            squares += (ref_db[k] - dec_db[k]) * (ref_db[k] - dec_db[k]);
        sum_db += std::sqrt(squares / ref_db.size());
        ++frames;
    }
    if (frames == 0) return std::nullopt;
    return FrameAverage{sum_db / frames, frames};
}

namespace {

// Sums the frames' powers into bands of bins_per_band bins from bin 1 up (the DC bin carries no
// audio band), in dB.
std::vector<double> band_levels_db(std::span<const double> powers, std::size_t bins_per_band) {
    std::vector<double> bands;
    for (std::size_t first = 1; first + bins_per_band <= powers.size(); first += bins_per_band) {
        double sum = 0.0;
        for (std::size_t k = first; k < first + bins_per_band; ++k)
            sum += powers[k];
        bands.push_back(10.0 * std::log10(std::max(sum, 1e-300)));
    }
    return bands;
}

} // namespace

std::optional<double> bandwidth_hz(std::span<const int16_t> reference,
                                   std::span<const int16_t> decoded, std::size_t frame_length,
                                   unsigned rate) {
    const std::size_t length = std::min(reference.size(), decoded.size());
    if (frame_length < 2 || length < frame_length || rate == 0) return std::nullopt;
    FrameSpectrum ref_spectrum(frame_length);
    FrameSpectrum dec_spectrum(frame_length);
    std::vector<double> ref_power(frame_length / 2 + 1, 0.0);
    std::vector<double> dec_power(frame_length / 2 + 1, 0.0);
    std::size_t frames = 0;
    for (std::size_t start = 0; start + frame_length <= length; start += frame_length / 2) {
        const auto ref_frame = reference.subspan(start, frame_length);
        if (is_silent(ref_frame)) continue;
        const auto ref_db = ref_spectrum.levels_db(ref_frame);
        const auto dec_db = dec_spectrum.levels_db(decoded.subspan(start, frame_length));
        for (std::size_t k = 0; k < ref_power.size(); ++k) {
            ref_power[k] += std::pow(10.0, ref_db[k] / 10.0);
            dec_power[k] += std::pow(10.0, dec_db[k] / 10.0);
        }
        ++frames;
    }
    if (frames == 0) return std::nullopt;
    for (std::size_t k = 0; k < ref_power.size(); ++k) {
        ref_power[k] /= static_cast<double>(frames);
        dec_power[k] /= static_cast<double>(frames);
    }

    const double bin_hz = static_cast<double>(rate) / static_cast<double>(frame_length);
    const auto bins_per_band =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kBandwidthBandHz / bin_hz)));
    const auto ref_bands = band_levels_db(ref_power, bins_per_band);
    const auto dec_bands = band_levels_db(dec_power, bins_per_band);
    if (ref_bands.empty()) return 0.0;
    // A band of floored bins holds nothing of the input, however quiet the strongest band is.
    const double floor_band = kLsdFloorDb + 10.0 * std::log10(static_cast<double>(bins_per_band));
    const double strongest = *std::max_element(ref_bands.begin(), ref_bands.end());
    const double lowest_counted =
        std::max(strongest - kBandwidthInputRangeDb, floor_band + kBandwidthAboveFloorDb);
    // Scattered bands a codec happens to leave near the input's level above its cut-off (a peak
    // it coded, its noise where the input is quiet) do not widen its band: the first band it
    // loses after one it kept ends it. Bands lost below the first kept one (a telephone-band
    // codec drops the lowest) do not.
    double kept_to = 0.0;
    for (std::size_t b = 0; b < ref_bands.size(); ++b) {
        if (ref_bands[b] < lowest_counted) continue;
        const bool kept = std::abs(dec_bands[b] - ref_bands[b]) <= kBandwidthToleranceDb;
        if (!kept && kept_to > 0.0) break;
        if (kept) kept_to = (static_cast<double>((b + 1) * bins_per_band) + 0.5) * bin_hz;
    }
    return std::min(kept_to, rate / 2.0);
}

MonoPcm16 parse_mono_pcm16(std::span<const uint8_t> bytes) {
    MonoPcm16 wav;
    if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE")) {
        wav.error = "not a RIFF/WAVE file";
        return wav;
    }
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t length = get_u32(bytes, at + 4);
        const std::size_t body = at + 8;
        const std::size_t end = std::min<std::size_t>(bytes.size(), body + length);
        const auto chunk = bytes.subspan(body, end - body);
        if (tag_is(bytes, at, "fmt ")) {
            wav.error = format_problem(chunk);
            if (!wav.error.empty()) return wav;
            wav.rate = get_u32(chunk, 4);
            have_format = true;
        } else if (tag_is(bytes, at, "data")) {
            if (!have_format) {
                wav.error = "data before the format chunk";
                return wav;
            }
            for (std::size_t i = 0; i + 1 < chunk.size(); i += 2)
                wav.samples.push_back(static_cast<int16_t>(get_u16(chunk, i)));
            return wav;
        }
        at = body + length + (length & 1);
    }
    wav.error = have_format ? "no data chunk" : "no format chunk";
    return wav;
}

MonoPcm16 load_mono_pcm16(const std::string& path) {
    MonoPcm16 wav;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (!file) {
        wav.error = std::strerror(errno);
        return wav;
    }
    std::vector<uint8_t> bytes(12);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE"))
        return parse_mono_pcm16(bytes);
    constexpr std::size_t kChunkBytes = 1 << 16;
    for (;;) {
        const std::size_t had = bytes.size();
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunkBytes, kMaxWavFileBytes + 1 - had));
        bytes.resize(had + wanted);
        const std::size_t got = std::fread(bytes.data() + had, 1, wanted, file.get());
        bytes.resize(had + got);
        if (got < wanted) break;
        if (bytes.size() > kMaxWavFileBytes) {
            wav.error = "larger than a WAV file can be";
            return wav;
        }
    }
    if (std::ferror(file.get())) {
        wav.error = "cannot be read";
        return wav;
    }
    return parse_mono_pcm16(bytes);
}

} // namespace kwq
