// Concealment trials: the loss patterns, the synthetic inputs, the coding of an input and the
// two receivers (the library's concealment and pjmedia's, fed the way the plug-in feeds it), each
// measured against its own loss-free decode.
#include "tools/conceal_trial.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include <pjlib.h>
#include <pjmedia.h>

#include "tools/quality_metrics.h"

namespace conceal_trial {

namespace {

// SplitMix64: a small generator of our own, the same on every platform.
class SplitMix64 {
  public:
    // The whole sequence follows from the seed, so equal seeds always give equal loss flags.
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // The state moves by a fixed step, and the result is mixed by two multiply-and-xorshift
        // rounds. Only wrapping uint64 arithmetic is used, so every platform gives the same
        // numbers.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits divided by 2^53 give a double in [0, 1), with every value exactly
    // representable.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

  private:
    uint64_t state_;
};

using Encoder = kw::EncoderPtr;
using Decoder = kw::DecoderPtr;

// The pool is released on every return path of pjmedia_decodes, error returns included.
struct PoolRelease {
    void operator()(pj_pool_t* pool) const { pj_pool_release(pool); }
};
using Pool = std::unique_ptr<pj_pool_t, PoolRelease>;

// The 3D modes' head response: a short decaying resonance, the same in both receivers.
const std::vector<int16_t>& head_response() {
    // The response is built once, on the first call. Its sample n is 16000·e^(−n/6)·cos(0.9n):
    // 16000 at n = 0, and it falls by a factor of e every 6 samples.
    static const std::vector<int16_t> response = [] {
        std::vector<int16_t> samples(48);
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] = static_cast<int16_t>(
                std::lround(16000.0 * std::exp(-static_cast<double>(n) / 6.0) * std::cos(0.9 * n)));
        return samples;
    }();
    return response;
}

// Both receivers get their decoders here, so the 3D modes filter through the same response in
// each.
Decoder make_decoder(kw_mode mode) {
    kw_decoder* decoder = nullptr;
    const std::vector<int16_t>& response = head_response();
    kw_decoder_create_with_hrir(mode, response.data(), response.size(), &decoder);
    return Decoder(decoder);
}

// One receiver's output for every frame. A frame not sent is silence without a decoder call in
// both: the plug-in is never asked for it; the library is given its 0 bytes, which plays the same.
class Receiver {
  public:
    virtual ~Receiver() = default;
    // frame may be empty, for a frame that was not sent. out always holds samples_per_frame
    // samples.
    virtual void received(std::span<const uint8_t> frame, std::span<int16_t> out) = 0;
    virtual void lost(std::span<int16_t> out) = 0;
};

class LibraryReceiver : public Receiver {
  public:
    explicit LibraryReceiver(Decoder decoder) : decoder_(std::move(decoder)) {}
    void received(std::span<const uint8_t> frame, std::span<int16_t> out) override {
        // An empty frame goes in with size 0; the comment above the class covers what the library
        // plays for it.
        kw_decode(decoder_.get(), frame.data(), frame.size(), out.data(), out.size());
    }
    void lost(std::span<int16_t> out) override {
        kw_conceal(decoder_.get(), out.data(), out.size());
    }

  private:
    Decoder decoder_;
};

// The plug-in's KWA path: every decoded frame goes through pjmedia_plc_save, which may delay it,
// and a lost frame comes from pjmedia_plc_generate.
class PjmediaReceiver : public Receiver {
  public:
    PjmediaReceiver(Decoder decoder, pjmedia_plc* plc) : decoder_(std::move(decoder)), plc_(plc) {}
    void received(std::span<const uint8_t> frame, std::span<int16_t> out) override {
        // A frame that was not sent becomes silence and is left out of the PLC's history, as it is
        // in the plug-in.
        if (frame.empty()) {
            std::ranges::fill(out, int16_t{0});
            return;
        }
        kw_decode(decoder_.get(), frame.data(), frame.size(), out.data(), out.size());
        // Each decoded frame is saved after decoding, so a later pjmedia_plc_generate has history
        // to extend.
        pjmedia_plc_save(plc_, out.data());
    }
    void lost(std::span<int16_t> out) override { pjmedia_plc_generate(plc_, out.data()); }

  private:
    Decoder decoder_;
    pjmedia_plc* plc_;
};

std::vector<int16_t> receive_all(Receiver& receiver, const CodedInput& coded,
                                 const std::vector<bool>& lost) {
    // Each frame writes only its own slice of samples_per_frame samples, so the output is frames ×
    // samples_per_frame long.
    std::vector<int16_t> output(coded.frames.size() * coded.samples_per_frame);
    for (std::size_t f = 0; f < coded.frames.size(); ++f) {
        const std::span<int16_t> out(output.data() + f * coded.samples_per_frame,
                                     coded.samples_per_frame);
        // Only a frame that was sent can be lost on the way.
        if (lost[f] && !coded.frames[f].empty())
            receiver.lost(out);
        else
            receiver.received(coded.frames[f], out);
    }
    return output;
}

std::optional<Figures> measure(std::span<const int16_t> reference, std::span<const int16_t> decoded,
                               unsigned rate) {
    const auto lsd = kwq::log_spectral_distance_db(reference, decoded, kwq::lsd_frame_length(rate));
    const auto segsnr = kwq::segmental_snr_db(reference, decoded, kwq::segsnr_frame_length(rate));
    // A trial has no figures when either metric has none.
    if (!lsd || !segsnr) return std::nullopt;
    return Figures{lsd->value_db, segsnr->value_db};
}

// Both decodes of one receiver: without losses and with them.
struct DecodePair {
    std::vector<int16_t> clean;
    std::vector<int16_t> lossy;
};

std::optional<DecodePair> pjmedia_decodes(const CodedInput& coded, const std::vector<bool>& lost,
                                          pj_pool_factory& pools, std::string& error) {
    // One pool serves both PLC instances and is released when the function returns.
    const Pool pool(pj_pool_create(&pools, "conceal", 4000, 4000, nullptr));
    if (!pool) {
        error = "no memory for pjmedia's concealment";
        return std::nullopt;
    }
    DecodePair pair;
    // Each pass makes a fresh PLC and decoder, so the lossy pass starts from no state left by the
    // clean pass.
    for (const bool with_losses : {false, true}) {
        pjmedia_plc* plc = nullptr;
        if (pjmedia_plc_create(pool.get(), kw_mode_sample_rate(coded.mode), coded.samples_per_frame,
                               0, &plc) != PJ_SUCCESS) {
            error = "pjmedia_plc_create failed";
            return std::nullopt;
        }
        PjmediaReceiver receiver(make_decoder(coded.mode), plc);
        const std::vector<bool> none(lost.size(), false);
        (with_losses ? pair.lossy : pair.clean) =
            receive_all(receiver, coded, with_losses ? lost : none);
    }
    return pair;
}

} // namespace

std::vector<LossPattern> standard_patterns() {
    // A burst length of 0 selects independent random losses at percent. Any other length selects
    // bursts of that many frames, and percent is not used.
    return {{"random 5 %", 5, 0},  {"random 10 %", 10, 0}, {"random 20 %", 20, 0},
            {"bursts of 2", 0, 2}, {"bursts of 3", 0, 3},  {"bursts of 4", 0, 4},
            {"bursts of 5", 0, 5}};
}

std::vector<bool> loss_flags(const LossPattern& pattern, std::size_t frames, uint64_t seed) {
    SplitMix64 random(seed);
    std::vector<bool> lost(frames, false);
    // Each frame is lost on its own draw: at 5 %, a draw below 0.05 loses it.
    if (pattern.burst_frames == 0) {
        for (std::size_t f = 0; f < frames; ++f)
            lost[f] = random.unit() * 100.0 < pattern.percent;
        return lost;
    }
    // The first burst starts at frame 10 to 29. The inner loop leaves f just past the burst, so
    // each gap is counted from there. For example, a start at 15 with bursts of 3 loses 15, 16 and
    // 17, and the next burst starts at 28 to 47.
    for (std::size_t f = 10 + random.next() % 20; f < frames; f += 10 + random.next() % 20) {
        for (int b = 0; b < pattern.burst_frames && f < frames; ++b, ++f)
            lost[f] = true;
    }
    return lost;
}

std::vector<int16_t> synthetic_speech(unsigned rate, double seconds) {
    std::vector<int16_t> samples(static_cast<std::size_t>(rate * seconds));
    // A fixed starting value makes the noise, and so the whole input, identical on every call.
    uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The pitch glides between 80 and 180 Hz at 0.7 Hz.
        const double pitch = 130 + 50 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / rate;
        // Syllables of about 200 ms, and a pause of 0.4 s every 2 s.
        const double syllable = std::pow(std::sin(std::numbers::pi * 4.7 * t), 2);
        // The last 0.4 s of every 2 s is digital silence.
        const bool pause = std::fmod(t, 2.0) > 1.6;
        double voiced = 0;
        // Harmonics stop below the lower of the Nyquist frequency and 4000 Hz: at 8000 Hz with a
        // 130 Hz pitch, that is h = 1 to 30.
        for (int h = 1; h * pitch < std::min(rate / 2.0, 4000.0); ++h) {
            // A formant-like envelope that moves with the syllables.
            const double formant = 500 + 1500 * std::pow(std::sin(std::numbers::pi * 2.3 * t), 2);
            // The gain is 1 at the formant and 0.5 at 400 Hz away from it.
            const double gain = 1.0 / (1.0 + std::pow((h * pitch - formant) / 400.0, 2));
            voiced += gain * std::sin(h * phase + 0.3 * h);
        }
        noise = noise * 1664525u + 1013904223u;
        // The top 8 bits give 0 to 255, so the hiss lies between −16 and 15.875.
        const double hiss = static_cast<double>(static_cast<int>(noise >> 24) - 128) / 8;
        samples[i] = pause ? 0 : static_cast<int16_t>(std::lround(6000 * syllable * voiced + hiss));
    }
    return samples;
}

std::vector<int16_t> synthetic_music(unsigned rate, double seconds) {
    constexpr std::array<double, 8> kNotes = {261.63, 329.63, 392.0,  523.25,
                                              220.0,  261.63, 329.63, 440.0};
    constexpr double kNoteSeconds = 0.35;
    std::vector<double> mix(static_cast<std::size_t>(rate * seconds), 0.0);
    uint32_t noise = 54321;
    // A new note starts every 0.35 s while its start lies inside the input, cycling through the 8
    // frequencies.
    for (std::size_t note = 0; note * kNoteSeconds < seconds; ++note) {
        const auto start = static_cast<std::size_t>(note * kNoteSeconds * rate);
        // The delay line is one period long, truncated: 8000 / 261.63 gives 30 samples.
        const auto period = static_cast<std::size_t>(rate / kNotes[note % kNotes.size()]);
        std::vector<double> string(period);
        for (double& s : string) {
            noise = noise * 1664525u + 1013904223u;
            // The line starts as noise in [−1, 1].
            s = static_cast<double>(static_cast<int>(noise >> 16) % 2001 - 1000) / 1000.0;
        }
        // Rings for a second over the next notes, as a plucked string does.
        for (std::size_t n = 0; n < rate && start + n < mix.size(); ++n) {
            const std::size_t i = n % period;
            const double next = string[(i + 1) % period];
            mix[start + n] += string[i];
            string[i] = 0.996 * 0.5 * (string[i] + next);
        }
    }
    std::vector<int16_t> samples(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        samples[i] =
            static_cast<int16_t>(std::lround(std::clamp(6000.0 * mix[i], -32768.0, 32767.0)));
    return samples;
}

std::optional<CodedInput> code_input(kw_mode mode, std::span<const int16_t> input) {
    kw_encoder* raw = nullptr;
    // Without an encoder there is no coded input.
    if (kw_encoder_create(mode, &raw) != KW_OK) return std::nullopt;
    const Encoder encoder(raw);
    CodedInput coded;
    coded.mode = mode;
    coded.samples_per_frame = kw_mode_samples_per_frame(mode);
    std::vector<uint8_t> frame(kw_mode_bytes_per_frame(mode));
    // Only whole frames are coded: with 256 samples a frame, 1000 samples give 3 frames and drop
    // the last 232.
    for (std::size_t start = 0; start + coded.samples_per_frame <= input.size();
         start += coded.samples_per_frame) {
        const int bytes = kw_encode(encoder.get(), input.data() + start, coded.samples_per_frame,
                                    frame.data(), frame.size());
        if (bytes < 0) return std::nullopt;
        // Only the bytes the encoder wrote are kept, which may be none.
        coded.frames.emplace_back(frame.begin(), frame.begin() + bytes);
    }
    return coded;
}

std::vector<int16_t> library_decode(const CodedInput& coded, const std::vector<bool>& lost) {
    LibraryReceiver receiver(make_decoder(coded.mode));
    return receive_all(receiver, coded, lost);
}

std::optional<TrialResult> run_trial(const CodedInput& coded, const std::vector<bool>& lost,
                                     pj_pool_factory& pools, std::string& error) {
    const unsigned rate = kw_mode_sample_rate(coded.mode);
    // Each decode gets a fresh decoder, so the clean and lossy runs start alike.
    const std::vector<int16_t> library_clean =
        library_decode(coded, std::vector<bool>(lost.size(), false));
    const std::vector<int16_t> library_lossy = library_decode(coded, lost);
    const auto pjmedia = pjmedia_decodes(coded, lost, pools, error);
    // pjmedia_decodes has already set error.
    if (!pjmedia) return std::nullopt;
    const auto library_figures = measure(library_clean, library_lossy, rate);
    const auto pjmedia_figures = measure(pjmedia->clean, pjmedia->lossy, rate);
    // A missing figure on either side fails the whole trial.
    if (!library_figures || !pjmedia_figures) {
        error = "the input has no audible frame";
        return std::nullopt;
    }
    return TrialResult{*library_figures, *pjmedia_figures};
}

} // namespace conceal_trial
