// libFuzzer target for the public interface as a C caller may use it, mistakes included. The
// input is a program of create, encode, decode, conceal, destroy and mode-query calls on a few
// encoder and decoder slots that live across inputs, with null handles and buffers, buffers too
// small or too large, wrong sample counts, bad modes and bad responses. Every call must answer
// with a status its documentation allows (any one of those that apply when several do), and a
// refused call must not write a byte of the caller's buffer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "c_caller.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kSlots = 3;
constexpr uint8_t kSentinel = 0xA5;

class Program {
  public:
    explicit Program(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    uint8_t next() { return at_ < bytes_.size() ? bytes_[at_++] : uint8_t{0}; }
    int next_int() { return static_cast<int8_t>(next()) * 257 + next(); }

  private:
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The interface does not tell an object's mode; the slots remember it for the checks.
struct EncoderSlot {
    fuzz::EncoderPtr encoder;
    int mode = KW_MODE_KWEV6;
};
struct DecoderSlot {
    fuzz::DecoderPtr decoder;
    int mode = KW_MODE_KWEV6;
};
std::array<EncoderSlot, kSlots> encoders;
std::array<DecoderSlot, kSlots> decoders;

// Mostly valid modes, sometimes any int at all.
int pick_mode(Program& p) {
    const uint8_t code = p.next();
    if (code < 200) return code % static_cast<int>(fuzz::kModeCount);
    return p.next_int();
}

bool valid(int mode) {
    return mode >= 0 && mode < static_cast<int>(fuzz::kModeCount);
}

kw_mode_info info_of(int mode) {
    return fuzz::info_of(static_cast<kw_mode>(mode));
}

// The refusals that apply to a call; none means the call must succeed. A refused call answers
// with one of them (the interface does not rank them) and writes nothing.
std::vector<int> refusals(std::initializer_list<std::pair<bool, int>> checks) {
    std::vector<int> applying;
    for (const auto& [applies, status] : checks)
        if (applies) applying.push_back(status);
    return applying;
}

bool one_of(int status, std::span<const int> applying) {
    return std::find(applying.begin(), applying.end(), status) != applying.end();
}
bool one_of(int status, std::initializer_list<int> allowed) {
    return one_of(status, std::span(allowed.begin(), allowed.size()));
}

void expect_refusal(int status, const std::vector<int>& applying, std::span<const uint8_t> out) {
    if (!one_of(status, applying)) std::abort();
    if (!std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kSentinel; }))
        std::abort();
}

// A made object is handed out, a refusal leaves the caller's pointer null.
template <class Codec>
void expect_creation(int status, const std::vector<int>& applying, const Codec* made) {
    if (applying.empty() ? status != KW_OK || made == nullptr
                         : !one_of(status, applying) || made != nullptr)
        std::abort();
}

void create_encoder(Program& p) {
    const std::size_t slot = p.next() % kSlots;
    const int mode = pick_mode(p);
    encoders[slot].encoder.reset();
    kw_encoder* encoder = reinterpret_cast<kw_encoder*>(&encoders); // garbage it must overwrite
    const int status = c_encoder_create(mode, &encoder);
    expect_creation(status, refusals({{!valid(mode), KW_ERR_UNKNOWN_MODE}}), encoder);
    if (status == KW_OK) encoders[slot] = {fuzz::EncoderPtr(encoder), mode};
}

// A decoder made from a response file that is not given or does not exist: only the 3D modes
// need one.
int create_decoder_from_file(int mode, Program& p, kw_decoder** decoder,
                             std::vector<int>& applying) {
    const bool spatial = valid(mode) && info_of(mode).needs_hrir != 0;
    const char* path = p.next() % 2 ? nullptr : "/nonexistent/kw-fuzz/hrir.wav";
    applying = refusals({{!valid(mode), KW_ERR_UNKNOWN_MODE},
                         {spatial && path == nullptr, KW_ERR_INVALID_ARGUMENT},
                         {spatial && path != nullptr, KW_ERR_HRIR_MISSING}});
    return c_decoder_create(mode, path, decoder);
}

// A decoder made from response samples: none, a null pointer, all zero or a short decay.
int create_decoder_from_samples(int mode, Program& p, kw_decoder** decoder,
                                std::vector<int>& applying) {
    const bool spatial = valid(mode) && info_of(mode).needs_hrir != 0;
    const uint8_t shape = p.next();
    std::vector<int16_t> response(shape % 40, int16_t{0});
    if ((shape & 0x80) == 0)
        for (std::size_t k = 0; k < response.size(); ++k)
            response[k] = static_cast<int16_t>(1000 - 37 * static_cast<int>(k));
    const bool silent =
        std::all_of(response.begin(), response.end(), [](int16_t s) { return s == 0; });
    const bool null_response = (shape & 0x40) != 0;
    applying = refusals({{null_response && !response.empty(), KW_ERR_INVALID_ARGUMENT},
                         {!valid(mode), KW_ERR_UNKNOWN_MODE},
                         {spatial && silent, KW_ERR_HRIR_EMPTY}});
    return c_decoder_create_with_hrir(mode, null_response ? nullptr : response.data(),
                                      response.size(), decoder);
}

void create_decoder(Program& p) {
    const std::size_t slot = p.next() % kSlots;
    const int mode = pick_mode(p);
    decoders[slot].decoder.reset();
    kw_decoder* decoder = reinterpret_cast<kw_decoder*>(&decoders);
    std::vector<int> applying;
    const int status = p.next() % 3 == 0 ? create_decoder_from_file(mode, p, &decoder, applying)
                                         : create_decoder_from_samples(mode, p, &decoder, applying);
    expect_creation(status, applying, decoder);
    if (status == KW_OK) decoders[slot] = {fuzz::DecoderPtr(decoder), mode};
}

// Sizes around the right one: exact, one short, one over, zero or far off.
std::size_t size_near(std::size_t right, uint8_t code) {
    switch (code % 6) {
    case 0:
    case 1:
        return right;
    case 2:
        return right - 1;
    case 3:
        return right + 1;
    case 4:
        return 0;
    default:
        return right + code;
    }
}

std::span<const uint8_t> bytes_of(std::span<const int16_t> samples) {
    return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()};
}

void encode(Program& p) {
    const EncoderSlot& slot = encoders[p.next() % kSlots];
    const uint8_t shape = p.next();
    const kw_mode_info info = info_of(slot.mode);
    const std::size_t samples = size_near(info.samples_per_frame, shape);
    const std::size_t capacity = size_near(info.bytes_per_frame, shape >> 3);
    std::vector<int16_t> pcm(samples, static_cast<int16_t>(p.next_int()));
    std::vector<uint8_t> frame(capacity, kSentinel);
    // An empty vector may give a null pointer too, as a C caller's empty buffer may.
    const int16_t* const in = (shape & 0x40) != 0 ? nullptr : pcm.data();
    uint8_t* const out = (shape & 0x80) != 0 ? nullptr : frame.data();
    const int status = kw_encode(slot.encoder.get(), in, samples, out, capacity);
    const std::vector<int> applying =
        refusals({{!slot.encoder || in == nullptr || out == nullptr, KW_ERR_INVALID_ARGUMENT},
                  {samples != info.samples_per_frame, KW_ERR_INVALID_ARGUMENT},
                  {capacity < info.bytes_per_frame, KW_ERR_BUFFER_TOO_SMALL}});
    if (!applying.empty()) return expect_refusal(status, applying, frame);
    const bool allowed = status == 0 || status == static_cast<int>(info.bytes_per_frame) ||
                         (status == 1 && info.variable_rate != 0);
    if (!allowed) std::abort();
}

void decode(Program& p, bool conceal) {
    const DecoderSlot& slot = decoders[p.next() % kSlots];
    const uint8_t shape = p.next();
    const kw_mode_info info = info_of(slot.mode);
    const std::size_t capacity = size_near(info.samples_per_frame, shape);
    std::vector<uint8_t> frame(size_near(info.bytes_per_frame, shape >> 3));
    for (uint8_t& b : frame)
        b = p.next();
    std::vector<int16_t> pcm(capacity, static_cast<int16_t>(kSentinel * 0x101));
    const uint8_t* const in = (shape & 0x80) != 0 ? nullptr : frame.data();
    int16_t* const out = (shape & 0x40) != 0 ? nullptr : pcm.data();
    const int status = conceal ? kw_conceal(slot.decoder.get(), out, capacity)
                               : kw_decode(slot.decoder.get(), in, frame.size(), out, capacity);
    const bool null_frame = !conceal && in == nullptr && !frame.empty();
    const bool length_fits = frame.empty() || frame.size() == info.bytes_per_frame ||
                             (info.variable_rate != 0 && frame.size() == 1);
    const std::vector<int> applying =
        refusals({{!slot.decoder || out == nullptr || null_frame, KW_ERR_INVALID_ARGUMENT},
                  {capacity < info.samples_per_frame, KW_ERR_BUFFER_TOO_SMALL},
                  {!conceal && !length_fits, KW_ERR_FRAME_LENGTH}});
    if (!applying.empty()) return expect_refusal(status, applying, bytes_of(pcm));
    if (status != static_cast<int>(info.samples_per_frame)) std::abort();
}

// The mode queries with any name, payload type or number.
void query(Program& p) {
    std::string name;
    for (uint8_t c = p.next(); c != 0 && name.size() < 16; c = p.next())
        name.push_back(static_cast<char>(c));
    int mode = -1;
    const int by_name = c_mode_from_name(name.c_str(), &mode);
    if (!one_of(by_name, {KW_OK, KW_ERR_UNKNOWN_MODE}) || (by_name == KW_OK && !valid(mode)))
        std::abort();
    const bool null_mode = (p.next() & 1) != 0;
    const int by_type = c_mode_from_payload_type(p.next(), null_mode ? nullptr : &mode);
    if (null_mode
            ? by_type != KW_ERR_INVALID_ARGUMENT
            : !one_of(by_type, {KW_OK, KW_ERR_UNKNOWN_MODE}) || (by_type == KW_OK && !valid(mode)))
        std::abort();

    // Every query of any number agrees with the mode's record, and is 0 for no mode.
    const int any = pick_mode(p);
    kw_mode_info info{};
    const int got = c_mode_get_info(any, &info);
    if (valid(any) ? got != KW_OK || info.name == nullptr || info.samples_per_frame == 0
                   : got != KW_ERR_UNKNOWN_MODE)
        std::abort();
    if (c_mode_samples_per_frame(any) != info.samples_per_frame ||
        c_mode_bytes_per_frame(any) != info.bytes_per_frame ||
        c_mode_sample_rate(any) != info.sample_rate || c_mode_bit_rate(any) != info.bit_rate)
        std::abort();
    if (kw_strerror(p.next_int()) == nullptr) std::abort();
    if (c_mode_from_name(nullptr, &mode) != KW_ERR_INVALID_ARGUMENT ||
        c_mode_get_info(any, nullptr) != KW_ERR_INVALID_ARGUMENT ||
        c_encoder_create(any, nullptr) != KW_ERR_INVALID_ARGUMENT ||
        c_decoder_create(any, nullptr, nullptr) != KW_ERR_INVALID_ARGUMENT)
        std::abort();
    kw_encoder_destroy(nullptr);
    kw_decoder_destroy(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Program program({data, size});
    while (!program.done()) {
        switch (program.next() % 8) {
        case 0:
            create_encoder(program);
            break;
        case 1:
            create_decoder(program);
            break;
        case 2:
            encoders[program.next() % kSlots].encoder.reset();
            break;
        case 3:
            decoders[program.next() % kSlots].decoder.reset();
            break;
        case 4:
            encode(program);
            break;
        case 5:
            decode(program, false);
            break;
        case 6:
            decode(program, true);
            break;
        default:
            query(program);
            break;
        }
    }
    return 0;
}
