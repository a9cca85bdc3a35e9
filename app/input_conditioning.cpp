// Converts a sound file for a codec in one streaming pass: libsndfile decodes blocks of frames
// to doubles, the channels are averaged, libsoxr resamples (high quality, one thread, so the
// same input always gives the same output), and each sample is rounded and clipped to 16 bits.
#include "app/input_conditioning.h"
#include "app/output_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "app/sound_libraries.h"

namespace {

constexpr sf_count_t kBlockFrames = 4096;

struct SndfileCloser {
    const SndfileApi* sf;
    void operator()(SNDFILE* file) const { sf->close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

struct SoxrDeleter {
    const SoxrApi* soxr;
    void operator()(soxr_t resampler) const { soxr->destroy(resampler); }
};
using ResamplerHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

int subtype_of(int format) {
    return format & SF_FORMAT_SUBMASK;
}

// What a sample encoding is called in the note about converting it; nothing for 16-bit PCM.
std::optional<std::string> sample_format_name(const SndfileApi& sf, int format) {
    switch (subtype_of(format)) {
    case SF_FORMAT_PCM_16:
        return std::nullopt;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_ULAW:
        return "µ-law";
    case SF_FORMAT_ALAW:
        return "A-law";
    default:
        break;
    }
    // Any other encoding (ADPCM, FLAC at other depths, Vorbis...) by libsndfile's own name.
    SF_FORMAT_INFO info{};
    info.format = subtype_of(format);
    if (sf.command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 &&
        info.name != nullptr) {
        return std::string(info.name);
    }
    return "encoded";
}

// Rounds to the nearest 16-bit value (ties to even) and clips; no dither, so the result
// depends on the input alone. A NaN (which the mixdown already turned to silence) becomes 0
// rather than an undefined conversion.
short to_int16(double sample) {
    if (std::isnan(sample)) return 0;
    const double scaled = std::nearbyint(sample * 32768.0);
    return static_cast<short>(std::clamp(scaled, -32768.0, 32767.0));
}

// The most 16-bit samples the converted WAV file can hold: its data chunk's size is a 32-bit
// count of bytes, two to a sample.
constexpr std::uint64_t kMaxConvertedSamples = kWavMaxDataBytes / sizeof(short);
static_assert(kMaxConvertedSamples * sizeof(short) <= kWavMaxDataBytes);

// Receives mono doubles at the codec's rate and writes them as 16-bit samples.
class Int16Sink {
  public:
    Int16Sink(const SndfileApi& sf, SNDFILE* file) : sf_(sf), file_(file) {}
    bool write(std::span<const double> samples) {
        if (samples.size() > kMaxConvertedSamples - written_) {
            too_long_ = true;
            return false;
        }
        written_ += samples.size();
        for (std::size_t done = 0; done < samples.size();) {
            const std::size_t count = std::min(samples.size() - done, buffer_.size());
            for (std::size_t i = 0; i < count; ++i)
                buffer_[i] = to_int16(samples[done + i]);
            const auto wanted = static_cast<sf_count_t>(count);
            if (sf_.writef_short(file_, buffer_.data(), wanted) != wanted) return false;
            done += count;
        }
        return true;
    }

    // The audio would not fit in a WAV file.
    bool too_long() const { return too_long_; }

  private:
    const SndfileApi& sf_;
    SNDFILE* file_;
    std::array<short, kBlockFrames> buffer_{};
    std::uint64_t written_ = 0;
    bool too_long_ = false;
};

// Streams mono blocks through libsoxr, or straight on when the rates already agree.
class RateConverter {
  public:
    RateConverter(unsigned input_rate, unsigned output_rate, std::string& error) {
        if (input_rate == output_rate) return;
        const SoxrApi* soxr = soxr_api(error);
        if (soxr == nullptr) return;
        resampler_ = ResamplerHandle(nullptr, SoxrDeleter{soxr});
        const soxr_io_spec_t io = soxr->io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr->quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr->runtime_spec(1);
        soxr_error_t soxr_error = nullptr;
        resampler_.reset(
            soxr->create(input_rate, output_rate, 1, &soxr_error, &io, &quality, &runtime));
        if (soxr_error != nullptr || !resampler_) {
            error = std::string("cannot set up the resampler: ") + soxr_strerror(soxr_error);
        }
    }

    // Passes block (empty at the end of the input, to drain the resampler) on to sink.
    bool push(std::span<const double> block, Int16Sink& sink, std::string& error) {
        if (!resampler_) return sink.write(block);
        const bool draining = block.empty();
        // A fixed output buffer: sized by the ratio, a file that claims 1 Hz would need
        // gigabytes for one block. The loop below empties it as often as the block needs.
        output_.resize(kBlockFrames);
        std::size_t consumed = 0;
        for (;;) {
            std::size_t used = 0;
            std::size_t produced = 0;
            const soxr_error_t soxr_error = resampler_.get_deleter().soxr->process(
                resampler_.get(), draining ? nullptr : block.data() + consumed,
                block.size() - consumed, &used, output_.data(), output_.size(), &produced);
            if (soxr_error != nullptr) {
                error = std::string("resampling failed: ") + soxr_strerror(soxr_error);
                return false;
            }
            consumed += used;
            if (!sink.write(std::span(output_).first(produced))) return false;
            const bool input_taken = consumed == block.size();
            if (draining ? produced == 0 : input_taken && produced < output_.size()) return true;
        }
    }

  private:
    ResamplerHandle resampler_{nullptr, SoxrDeleter{nullptr}};
    std::vector<double> output_;
};

// Averages the channels of each frame into mono. A sample that is not a number (a float file
// may hold NaN) counts as silence, so that it neither spreads through the resampler nor reaches
// the conversion to 16 bits; they are counted for the note.
void mix_down(std::span<const double> frames, std::size_t channels, std::span<double> mono,
              std::uint64_t& not_numbers) {
    for (std::size_t f = 0; f * channels < frames.size(); ++f) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            const double sample = frames[f * channels + c];
            if (std::isnan(sample)) {
                ++not_numbers;
                continue;
            }
            sum += sample;
        }
        mono[f] = sum / static_cast<double>(channels);
    }
}

} // namespace

std::optional<SoundFileInfo> probe_sound_file(const std::filesystem::path& path,
                                              std::string& problem) {
    const SndfileApi* sf = sndfile_api(problem);
    if (sf == nullptr) return std::nullopt;
    SF_INFO info{};
    SndfileHandle file(sf->open(path.c_str(), SFM_READ, &info), SndfileCloser{sf});
    if (!file || info.samplerate <= 0 || info.channels <= 0) return std::nullopt;
    return SoundFileInfo{static_cast<unsigned>(info.samplerate),
                         static_cast<unsigned>(info.channels), info.format};
}

bool player_takes_as_is(const SoundFileInfo& info, unsigned codec_rate) {
    const int subtype = subtype_of(info.format);
    const bool player_encoding =
        subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_ULAW;
    return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && player_encoding &&
           info.channels == 1 && info.rate == codec_rate;
}

std::vector<std::string> conversion_notes(const SoundFileInfo& info, unsigned codec_rate) {
    std::string unused;
    const SndfileApi* sf = sndfile_api(unused); // loaded already: the file was probed with it
    std::vector<std::string> notes;
    if (info.rate != codec_rate) {
        notes.push_back("Note: input resampled from " + std::to_string(info.rate) + " Hz to " +
                        std::to_string(codec_rate) + " Hz");
    }
    if (info.channels > 1) {
        notes.push_back("Note: " + std::to_string(info.channels) + " channels mixed down to mono");
    }
    if (const auto name = sf ? sample_format_name(*sf, info.format) : std::nullopt) {
        notes.push_back("Note: " + *name + " samples converted to 16 bits");
    }
    return notes;
}

std::string convert_for_codec(const std::filesystem::path& input, unsigned codec_rate,
                              const std::filesystem::path& output, std::uint64_t& not_numbers) {
    not_numbers = 0;
    std::string problem;
    const SndfileApi* sf = sndfile_api(problem);
    if (sf == nullptr) return problem;
    SF_INFO in_info{};
    SndfileHandle in(sf->open(input.c_str(), SFM_READ, &in_info), SndfileCloser{sf});
    if (!in) return sf->strerror(nullptr);
    // Floating-point files hold samples in [-1, 1]; integer ones are scaled to that range.
    sf->command(in.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    SF_INFO out_info{};
    out_info.samplerate = static_cast<int>(codec_rate);
    out_info.channels = 1;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SndfileHandle out(sf->open(output.c_str(), SFM_WRITE, &out_info), SndfileCloser{sf});
    if (!out) return std::string(kConvertedWriteFailure) + ": " + sf->strerror(nullptr);

    std::string error;
    RateConverter converter(static_cast<unsigned>(in_info.samplerate), codec_rate, error);
    if (!error.empty()) return error;
    Int16Sink sink(*sf, out.get());

    const auto channels = static_cast<std::size_t>(in_info.channels);
    std::vector<double> frames(kBlockFrames * channels);
    std::vector<double> mono(kBlockFrames);
    for (;;) {
        const sf_count_t got = sf->readf_double(in.get(), frames.data(), kBlockFrames);
        if (got < 0 || sf->error(in.get()) != SF_ERR_NO_ERROR) {
            return std::string("cannot read the audio: ") + sf->strerror(in.get());
        }
        const auto count = static_cast<std::size_t>(got);
        mix_down(std::span(frames).first(count * channels), channels, mono, not_numbers);
        if (!converter.push(std::span(mono).first(count), sink, error)) {
            if (!error.empty()) return error;
            if (sink.too_long()) return "the converted audio would pass the 4 GiB a WAV file holds";
            return std::string(kConvertedWriteFailure) + ": " + sf->strerror(out.get());
        }
        if (count == 0) break; // the empty block above drained the resampler
    }
    if (sf->close(out.release()) != 0)
        return std::string(kConvertedWriteFailure) + " file to its end";
    return {};
}
