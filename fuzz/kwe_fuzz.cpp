// libFuzzer target for KWE frame sequences. The input is a little program run against one KWE
// encoder and one KWE decoder that live for the whole run: random full frames, one-byte silent
// frames, frames of other lengths, losses and long loss runs (concealment), frames the encoder
// makes from a tone, and calls with a buffer too small. Every call must give one frame of samples
// or its documented status; a silent frame and a loss past the run limit must be silence.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <span>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr kw_mode kMode = KW_MODE_KWEV6;
constexpr unsigned kRunLimit = 255; // losses in a row that are still concealed, then silence

// The program's bytes, read from the front; past the end everything reads as zero.
class Program {
  public:
    explicit Program(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    uint8_t next() { return at_ < bytes_.size() ? bytes_[at_++] : uint8_t{0}; }
    // Up to count bytes into out (zero-padded).
    void take(std::span<uint8_t> out) {
        for (uint8_t& byte : out)
            byte = next();
    }

  private:
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
};

struct Stream {
    kw_mode_info info = fuzz::info_of(kMode);
    kw_encoder* encoder = fuzz::shared_encoder(kMode);
    kw_decoder* decoder = fuzz::shared_decoder(kMode);
    std::vector<int16_t> out = std::vector<int16_t>(info.samples_per_frame);
    std::vector<int16_t> pcm = std::vector<int16_t>(info.samples_per_frame);
    std::vector<uint8_t> frame = std::vector<uint8_t>(info.bytes_per_frame);
    unsigned losses_in_a_row = 0; // the decoder's own count, kept alongside across inputs
};

Stream& stream() {
    static Stream shared;
    return shared;
}

bool all_zero(std::span<const int16_t> samples) {
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

void expect_frame(int produced) {
    if (produced != static_cast<int>(stream().out.size())) std::abort();
}

void receive(std::span<const uint8_t> bytes) {
    Stream& s = stream();
    expect_frame(kw_decode(s.decoder, bytes.data(), bytes.size(), s.out.data(), s.out.size()));
    s.losses_in_a_row = 0;
    if (bytes.size() == 1 && !all_zero(s.out)) std::abort(); // the silent frame
}

void lose() {
    Stream& s = stream();
    expect_frame(kw_conceal(s.decoder, s.out.data(), s.out.size()));
    if (s.losses_in_a_row >= kRunLimit && !all_zero(s.out)) std::abort();
    if (s.losses_in_a_row < kRunLimit) s.losses_in_a_row += 1;
}

void not_sent() {
    Stream& s = stream();
    expect_frame(kw_decode(s.decoder, nullptr, 0, s.out.data(), s.out.size()));
    if (s.losses_in_a_row >= kRunLimit && !all_zero(s.out)) std::abort();
    if (s.losses_in_a_row < kRunLimit) s.losses_in_a_row += 1;
}

void receive_any_length(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return not_sent();
    if (bytes.size() == 1 || bytes.size() == stream().frame.size()) return receive(bytes);
    Stream& s = stream();
    if (kw_decode(s.decoder, bytes.data(), bytes.size(), s.out.data(), s.out.size()) !=
        KW_ERR_FRAME_LENGTH)
        std::abort();
}

// A tone of the program's choosing through the encoder; the receiver gets what was sent.
void encode_tone(uint8_t pitch, uint8_t level) {
    Stream& s = stream();
    const double step = 2.0 * std::numbers::pi * (pitch + 1) / 512.0;
    const double amplitude = level * 128.0;
    for (std::size_t n = 0; n < s.pcm.size(); ++n)
        s.pcm[n] = static_cast<int16_t>(amplitude * std::sin(step * static_cast<double>(n)));
    const int length =
        kw_encode(s.encoder, s.pcm.data(), s.pcm.size(), s.frame.data(), s.frame.size());
    if (length == 0) return lose(); // held back: the receiver sees a loss
    if (length != 1 && length != static_cast<int>(s.frame.size())) std::abort();
    receive({s.frame.data(), static_cast<std::size_t>(length)});
}

// A buffer one sample short: refused, and not a sample written.
void too_small() {
    Stream& s = stream();
    std::vector<int16_t> short_out(s.out.size() - 1, int16_t{0x5a5a});
    if (kw_conceal(s.decoder, short_out.data(), short_out.size()) != KW_ERR_BUFFER_TOO_SMALL ||
        kw_decode(s.decoder, s.frame.data(), s.frame.size(), short_out.data(), short_out.size()) !=
            KW_ERR_BUFFER_TOO_SMALL)
        std::abort();
    if (std::any_of(short_out.begin(), short_out.end(), [](int16_t v) { return v != 0x5a5a; }))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Program program({data, size});
    Stream& s = stream();
    while (!program.done()) {
        switch (program.next() % 8) {
        case 0: // a full frame of the program's bytes
            program.take(s.frame);
            receive(s.frame);
            break;
        case 1: { // the one-byte silent frame, whatever its value
            const uint8_t byte = program.next();
            receive({&byte, 1});
            break;
        }
        case 2: // a frame the encoder did not send, which the receiver conceals
            not_sent();
            break;
        case 3:
            lose();
            break;
        case 4: { // a long run of losses, past the run limit when the byte is high
            const unsigned run = program.next() + 16u;
            for (unsigned k = 0; k < run; ++k)
                lose();
            break;
        }
        case 5: { // a payload of any length: one the mode never sends is refused
            std::vector<uint8_t> odd(program.next() % 64);
            program.take(odd);
            receive_any_length(odd);
            break;
        }
        case 6: {
            const uint8_t pitch = program.next();
            encode_tone(pitch, program.next());
            break;
        }
        default:
            too_small();
            break;
        }
    }
    return 0;
}
