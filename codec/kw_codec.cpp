// The public face of the codec library: mode queries over the mode table, and encoder and
// decoder objects that each own an engine (and a KWE encoder the rate control), so that any
// number of streams run side by side. Every entry point checks its arguments and returns a status.
// An object is one block: its record, then every buffer of its mode carved in a fixed order, in
// memory of its own (create) or of the caller (init); a reset rebuilds it in the same block.
#include "kwcodec/kwcodec.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "encoder/kwe_rate_control.h"
#include "decoder/decoder_state.h"
#include "decoder/synthesis.h"
#include "encoder/encoder_state.h"
#include "engine/mode_table.h"
#include "spatial/spatial.h"

struct kw_encoder {
    const ModeInfo* mode = nullptr; // null once torn down
    std::span<std::byte> buffers;   // the rest of the object's block, after this record
    bool own_block = false;         // made by kw_encoder_create: destroy frees the block
    EncoderState engine;
    KweRateControl kwe; // the rate control, in the KWE mode
};

struct kw_decoder {
    const ModeInfo* mode = nullptr; // null once torn down
    std::span<std::byte> buffers;   // the rest of the object's block, after this record
    bool own_block = false;         // made by a kw_decoder_create: destroy frees the block
    DecoderState engine;
};

static_assert(KW_ALIGNMENT == kBufferAlignment);
static_assert(alignof(kw_encoder) <= KW_ALIGNMENT && alignof(kw_decoder) <= KW_ALIGNMENT);

// The largest frames the macros promise are the largest of the table.
static_assert([] {
    std::size_t bytes = 0;
    std::size_t samples = 0;
    for (const ModeInfo& row : kModeTable) {
        bytes = std::max(bytes, static_cast<std::size_t>(row.frame_bytes));
        samples = std::max(samples, static_cast<std::size_t>(row.frame_length));
    }
    return bytes == KW_MAX_FRAME_BYTES && samples == KW_MAX_FRAME_SAMPLES;
}());

namespace {

template <class Codec> constexpr std::size_t kRecordBytes = align_up(sizeof(Codec));

std::size_t encoder_block_bytes(const ModeInfo& mode) {
    const std::size_t buffers =
        mode.variable_rate ? kwe_buffer_bytes(mode) : encoder_buffer_bytes(mode);
    return kRecordBytes<kw_encoder> + buffers;
}

std::size_t decoder_block_bytes(const ModeInfo& mode) {
    const std::size_t response = mode.spatial ? spatial_buffer_bytes(mode) : 0;
    return kRecordBytes<kw_decoder> + decoder_buffer_bytes(mode) + response;
}

// Configures an object's engine for its mode from the buffers of its block. A KWE encoder goes
// through the rate control's set-up.
int configure(kw_encoder& encoder) {
    BufferSource source = BufferSource::carve(encoder.buffers);
    return encoder.mode->variable_rate
               ? kwe_init(encoder.kwe, encoder.engine, *encoder.mode, source)
               : encoder_init(encoder.engine, *encoder.mode, source);
}

int configure(kw_decoder& decoder, BufferSource& source) {
    return decoder_init(decoder.engine, *decoder.mode, source);
}

// A new record at the start of block; the rest of the block holds its buffers.
template <class Codec>
Codec* place(std::span<std::byte> block, const ModeInfo& mode, bool own_block) {
    Codec* codec = std::construct_at(reinterpret_cast<Codec*>(block.data()));
    codec->mode = &mode;
    codec->buffers = block.subspan(kRecordBytes<Codec>);
    codec->own_block = own_block;
    shared_plans_add_user();
    return codec;
}

// Lets go of everything the object holds; its record stays, marked as torn down, so that a
// second teardown changes nothing.
template <class Codec> void tear_down(Codec* codec) {
    if (codec == nullptr || codec->mode == nullptr) return;
    codec->engine = {};
    if constexpr (requires { codec->kwe; }) codec->kwe = {};
    codec->mode = nullptr;
    shared_plans_remove_user();
}

template <class Codec> void destroy(Codec* codec) {
    if (codec == nullptr) return;
    tear_down(codec);
    if (!codec->own_block) return; // the caller's memory: theirs to free
    std::destroy_at(codec);
    std::free(codec);
}

// Rebuilds the object in its own block as a new one of its mode; the block's layout is the same,
// so nothing is allocated.
template <class Codec> Codec& renew(Codec& codec) {
    const ModeInfo* mode = codec.mode;
    const std::span<std::byte> buffers = codec.buffers;
    const bool own_block = codec.own_block;
    std::destroy_at(&codec);
    std::construct_at(&codec);
    codec.mode = mode;
    codec.buffers = buffers;
    codec.own_block = own_block;
    return codec;
}

struct BlockFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<std::byte, BlockFree>;

// A block of its own for a created object; null when the heap refuses.
Block allocate_block(std::size_t bytes) {
    return Block(static_cast<std::byte*>(std::aligned_alloc(KW_ALIGNMENT, align_up(bytes))));
}

// The caller's memory for an object of a mode: present, aligned and large enough.
int check_memory(const void* memory, std::size_t bytes, std::size_t needed) {
    if (memory == nullptr || reinterpret_cast<std::uintptr_t>(memory) % KW_ALIGNMENT != 0)
        return KW_ERR_INVALID_ARGUMENT;
    return bytes < needed ? KW_ERR_BUFFER_TOO_SMALL : KW_OK;
}

int start_encoder(const ModeInfo& mode, std::span<std::byte> block, bool own_block,
                  kw_encoder** out) {
    kw_encoder* codec = place<kw_encoder>(block, mode, own_block);
    const int status = configure(*codec);
    if (status != KW_OK) {
        tear_down(codec);
        std::destroy_at(codec);
        return status;
    }
    *out = codec;
    return KW_OK;
}

// Where a 3D decoder's response comes from: a WAV file, or samples.
struct Response {
    const char* path = nullptr;
    std::span<const int16_t> samples;
    bool from_file = false;
};

int start_decoder(const ModeInfo& mode, std::span<std::byte> block, bool own_block,
                  const Response& response, kw_decoder** out) {
    kw_decoder* codec = place<kw_decoder>(block, mode, own_block);
    BufferSource source = BufferSource::carve(codec->buffers);
    int status = configure(*codec, source);
    if (status == KW_OK && mode.spatial) {
        status =
            response.from_file
                ? spatial_setup_from_file(mode, codec->engine.spatial, response.path, source)
                : spatial_setup_from_samples(mode, codec->engine.spatial, response.samples, source);
    }
    if (status != KW_OK) {
        tear_down(codec);
        std::destroy_at(codec);
        return status;
    }
    *out = codec;
    return KW_OK;
}

int create_decoder(kw_mode mode, const Response& response, kw_decoder** decoder) {
    const ModeInfo* row = mode_info(mode);
    if (row == nullptr) return KW_ERR_UNKNOWN_MODE;
    if (row->spatial && response.from_file && response.path == nullptr)
        return KW_ERR_INVALID_ARGUMENT;
    const std::size_t bytes = decoder_block_bytes(*row);
    Block block = allocate_block(bytes);
    if (!block) return KW_ERR_NO_MEMORY;
    const int status = start_decoder(*row, {block.get(), bytes}, true, response, decoder);
    if (status == KW_OK) static_cast<void>(block.release());
    return status;
}

int init_decoder(kw_mode mode, const Response& response, void* memory, std::size_t bytes,
                 kw_decoder** decoder) {
    const ModeInfo* row = mode_info(mode);
    if (row == nullptr) return KW_ERR_UNKNOWN_MODE;
    if (row->spatial && response.from_file && response.path == nullptr)
        return KW_ERR_INVALID_ARGUMENT;
    const std::size_t needed = decoder_block_bytes(*row);
    const int status = check_memory(memory, bytes, needed);
    if (status != KW_OK) return status;
    return start_decoder(*row, {static_cast<std::byte*>(memory), needed}, false, response, decoder);
}

std::size_t frame_samples(const ModeInfo& mode) {
    return static_cast<std::size_t>(mode.frame_length);
}

// The lengths a frame of the mode can have on arrival: a full frame, nothing (a frame not sent)
// and, in KWE, the one-byte silent frame.
bool frame_length_fits(const ModeInfo& mode, std::size_t bytes) {
    return bytes == 0 || bytes == static_cast<std::size_t>(mode.frame_bytes) ||
           (mode.variable_rate && bytes == 1);
}

// What a receiver plays for a frame the encoder did not send. A KWE encoder holds back frames
// that changed little, so the receiver conceals them from the last one. A KWA encoder sends
// nothing for silence: the frame is silent and the decoder stays as it was, so that the next
// frame decodes as if it had followed the last one sent.
void play_frame_not_sent(kw_decoder& decoder, std::span<int16_t> output) {
    if (decoder.mode->variable_rate) {
        kwe_conceal(decoder.engine, output);
        return;
    }
    std::ranges::fill(output, int16_t{0});
    kwa_conceal_note_gap(decoder.engine.kwa_conceal);
}

// The bytes a frame's outcome leaves to send: a full frame, KWE's one-byte silent frame, or none.
int coded_bytes(const ModeInfo& mode, FrameOutcome outcome) {
    switch (outcome) {
    case FrameOutcome::coded:
        return mode.frame_bytes;
    case FrameOutcome::silent:
        return mode.variable_rate ? 1 : 0;
    case FrameOutcome::left_out:
        return 0;
    case FrameOutcome::refused:
        break;
    }
    return KW_ERR_INVALID_ARGUMENT; // the checks above leave a configured object nothing to refuse
}

void pcm_to_float(std::span<const int16_t> pcm, float* out) {
    for (std::size_t i = 0; i < pcm.size(); ++i)
        out[i] = static_cast<float>(pcm[i]) / 32768.0f;
}

#define KW_TEXT(x) #x
#define KW_STRINGIFY(x) KW_TEXT(x)
constexpr const char* kVersion = KW_STRINGIFY(KWCODEC_VERSION_MAJOR) "." KW_STRINGIFY(
    KWCODEC_VERSION_MINOR) "." KW_STRINGIFY(KWCODEC_VERSION_PATCH);

} // namespace

extern "C" {

const char* kw_strerror(int status) {
    if (status >= 0) return "success";
    switch (status) {
    case KW_ERR_INVALID_ARGUMENT:
        return "invalid argument";
    case KW_ERR_UNKNOWN_MODE:
        return "unknown mode";
    case KW_ERR_BUFFER_TOO_SMALL:
        return "buffer too small";
    case KW_ERR_NO_MEMORY:
        return "out of memory";
    case KW_ERR_NOT_SUPPORTED:
        return "not supported by this mode";
    case KW_ERR_HRIR_MISSING:
        return "impulse response file not found";
    case KW_ERR_HRIR_MALFORMED:
        return "impulse response file is not a valid WAV file";
    case KW_ERR_HRIR_UNSUPPORTED:
        return "impulse response file is not 16-bit PCM stereo at 48000 Hz";
    case KW_ERR_HRIR_UNREADABLE:
        return "impulse response file cannot be read";
    case KW_ERR_HRIR_EMPTY:
        return "impulse response holds no samples";
    case KW_ERR_IN_USE:
        return "the FFT plans are in use by an encoder or decoder";
    case KW_ERR_FRAME_LENGTH:
        return "frame length does not fit the mode";
    default:
        return "unknown status";
    }
}

int kw_mode_from_name(const char* name, kw_mode* mode) {
    if (name == nullptr || mode == nullptr) return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo* info = mode_by_name(name);
    if (info == nullptr) return KW_ERR_UNKNOWN_MODE;
    *mode = info->mode;
    return KW_OK;
}

int kw_mode_from_payload_type(unsigned payload_type, kw_mode* mode) {
    if (mode == nullptr) return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo* info = mode_by_payload_type(payload_type);
    if (info == nullptr) return KW_ERR_UNKNOWN_MODE;
    *mode = info->mode;
    return KW_OK;
}

int kw_mode_get_info(kw_mode mode, kw_mode_info* info) {
    if (info == nullptr) return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo* row = mode_info(mode);
    if (row == nullptr) return KW_ERR_UNKNOWN_MODE;
    info->name = row->name;
    info->payload_type = row->payload_types[0];
    info->sample_rate = static_cast<unsigned>(row->sample_rate);
    info->frame_ms = static_cast<unsigned>(row->frame_ms);
    info->samples_per_frame = static_cast<size_t>(row->frame_length);
    info->bytes_per_frame = static_cast<size_t>(row->frame_bytes);
    info->bit_rate = static_cast<unsigned>(row->bit_rate);
    info->frames_per_packet = row->frames_per_packet;
    info->variable_rate = row->variable_rate ? 1 : 0;
    info->high_quality = row->high_quality ? 1 : 0;
    info->needs_hrir = row->spatial ? 1 : 0;
    info->delay_samples = static_cast<size_t>(row->delay);
    return KW_OK;
}

int kw_payload_frames(kw_mode mode, size_t bytes, size_t* frames, size_t* frame_bytes) {
    if (frames == nullptr || frame_bytes == nullptr) return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo* row = mode_info(mode);
    if (row == nullptr) return KW_ERR_UNKNOWN_MODE;
    const bool silent_frame = row->variable_rate && bytes == 1;
    *frame_bytes = silent_frame ? 1 : static_cast<size_t>(row->frame_bytes);
    *frames = bytes / *frame_bytes;
    return KW_OK;
}

unsigned kw_mode_sample_rate(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? static_cast<unsigned>(row->sample_rate) : 0;
}

size_t kw_mode_samples_per_frame(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? static_cast<size_t>(row->frame_length) : 0;
}

size_t kw_mode_bytes_per_frame(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? static_cast<size_t>(row->frame_bytes) : 0;
}

unsigned kw_mode_bit_rate(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? static_cast<unsigned>(row->bit_rate) : 0;
}

size_t kw_mode_delay(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? static_cast<size_t>(row->delay) : 0;
}

int kw_encoder_create(kw_mode mode, kw_encoder** encoder) {
    if (encoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *encoder = nullptr;
    const ModeInfo* row = mode_info(mode);
    if (row == nullptr) return KW_ERR_UNKNOWN_MODE;
    const std::size_t bytes = encoder_block_bytes(*row);
    Block block = allocate_block(bytes);
    if (!block) return KW_ERR_NO_MEMORY;
    const int status = start_encoder(*row, {block.get(), bytes}, true, encoder);
    if (status == KW_OK) static_cast<void>(block.release());
    return status;
}

int kw_decoder_create(kw_mode mode, const char* hrir_path, kw_decoder** decoder) {
    if (decoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *decoder = nullptr;
    return create_decoder(mode, {.path = hrir_path, .samples = {}, .from_file = true}, decoder);
}

int kw_decoder_create_with_hrir(kw_mode mode, const int16_t* response, size_t length,
                                kw_decoder** decoder) {
    if (decoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *decoder = nullptr; // before any other refusal, as kw_decoder_create does
    if (response == nullptr && length > 0) return KW_ERR_INVALID_ARGUMENT;
    return create_decoder(mode, {.samples = std::span(response, length)}, decoder);
}

void kw_encoder_destroy(kw_encoder* encoder) {
    destroy(encoder);
}

void kw_decoder_destroy(kw_decoder* decoder) {
    destroy(decoder);
}

int kw_encode(kw_encoder* encoder, const int16_t* pcm, size_t samples, uint8_t* frame,
              size_t capacity) {
    if (encoder == nullptr || encoder->mode == nullptr || pcm == nullptr || frame == nullptr)
        return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo& mode = *encoder->mode;
    if (samples != frame_samples(mode)) return KW_ERR_INVALID_ARGUMENT;
    if (capacity < static_cast<std::size_t>(mode.frame_bytes)) return KW_ERR_BUFFER_TOO_SMALL;

    const std::span<const int16_t> input(pcm, samples);
    const std::span<uint8_t> output(frame, static_cast<std::size_t>(mode.frame_bytes));
    const FrameOutcome outcome =
        mode.variable_rate ? kwe_encode(mode, encoder->kwe, encoder->engine, input, output)
                           : encode_frame(encoder->engine, input, output);
    return coded_bytes(mode, outcome);
}

int kw_decode(kw_decoder* decoder, const uint8_t* frame, size_t bytes, int16_t* pcm,
              size_t capacity) {
    if (decoder == nullptr || decoder->mode == nullptr || pcm == nullptr ||
        (frame == nullptr && bytes > 0))
        return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo& mode = *decoder->mode;
    if (capacity < frame_samples(mode)) return KW_ERR_BUFFER_TOO_SMALL;
    if (!frame_length_fits(mode, bytes)) return KW_ERR_FRAME_LENGTH;

    const std::span<int16_t> output(pcm, frame_samples(mode));
    if (bytes == 0) {
        play_frame_not_sent(*decoder, output);
    } else if (mode.variable_rate) {
        kwe_decode(decoder->engine, std::span(frame, bytes), output);
    } else {
        decode_frame(decoder->engine, std::span(frame, bytes), output);
    }
    return mode.frame_length;
}

int kw_conceal(kw_decoder* decoder, int16_t* pcm, size_t capacity) {
    if (decoder == nullptr || decoder->mode == nullptr || pcm == nullptr)
        return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo& mode = *decoder->mode;
    if (capacity < frame_samples(mode)) return KW_ERR_BUFFER_TOO_SMALL;
    const std::span<int16_t> output(pcm, frame_samples(mode));
    if (mode.variable_rate) {
        kwe_conceal(decoder->engine, output);
    } else {
        kwa_conceal(decoder->engine, output);
    }
    return mode.frame_length;
}

const char* kw_version_string(void) {
    return kVersion;
}

size_t kw_encoder_size(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? encoder_block_bytes(*row) : 0;
}

size_t kw_decoder_size(kw_mode mode) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? decoder_block_bytes(*row) : 0;
}

int kw_encoder_init(kw_mode mode, void* memory, size_t bytes, kw_encoder** encoder) {
    if (encoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *encoder = nullptr;
    const ModeInfo* row = mode_info(mode);
    if (row == nullptr) return KW_ERR_UNKNOWN_MODE;
    const std::size_t needed = encoder_block_bytes(*row);
    const int status = check_memory(memory, bytes, needed);
    if (status != KW_OK) return status;
    return start_encoder(*row, {static_cast<std::byte*>(memory), needed}, false, encoder);
}

int kw_decoder_init(kw_mode mode, const char* hrir_path, void* memory, size_t bytes,
                    kw_decoder** decoder) {
    if (decoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *decoder = nullptr;
    return init_decoder(mode, {.path = hrir_path, .samples = {}, .from_file = true}, memory, bytes,
                        decoder);
}

int kw_decoder_init_with_hrir(kw_mode mode, const int16_t* response, size_t length, void* memory,
                              size_t bytes, kw_decoder** decoder) {
    if (decoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *decoder = nullptr;
    if (response == nullptr && length > 0) return KW_ERR_INVALID_ARGUMENT;
    return init_decoder(mode, {.samples = std::span(response, length)}, memory, bytes, decoder);
}

void kw_encoder_deinit(kw_encoder* encoder) {
    tear_down(encoder);
}

void kw_decoder_deinit(kw_decoder* decoder) {
    tear_down(decoder);
}

int kw_encoder_reset(kw_encoder* encoder) {
    if (encoder == nullptr || encoder->mode == nullptr) return KW_ERR_INVALID_ARGUMENT;
    return configure(renew(*encoder));
}

int kw_decoder_reset(kw_decoder* decoder) {
    if (decoder == nullptr || decoder->mode == nullptr) return KW_ERR_INVALID_ARGUMENT;
    kw_decoder& fresh = renew(*decoder);
    BufferSource source = BufferSource::carve(fresh.buffers);
    const int status = configure(fresh, source);
    // The response was prepared once, from a file that may be gone by now: it stays as it is.
    if (status == KW_OK && fresh.mode->spatial)
        spatial_reattach(*fresh.mode, fresh.engine.spatial, source);
    return status;
}

int kw_encoder_mode(const kw_encoder* encoder, kw_mode* mode) {
    if (encoder == nullptr || mode == nullptr || encoder->mode == nullptr)
        return KW_ERR_INVALID_ARGUMENT;
    *mode = encoder->mode->mode;
    return KW_OK;
}

int kw_decoder_mode(const kw_decoder* decoder, kw_mode* mode) {
    if (decoder == nullptr || mode == nullptr || decoder->mode == nullptr)
        return KW_ERR_INVALID_ARGUMENT;
    *mode = decoder->mode->mode;
    return KW_OK;
}

int kw_encode_float(kw_encoder* encoder, const float* pcm, size_t samples, uint8_t* frame,
                    size_t capacity) {
    if (encoder == nullptr || pcm == nullptr || frame == nullptr) return KW_ERR_INVALID_ARGUMENT;
    if (samples > KW_MAX_FRAME_SAMPLES) return KW_ERR_INVALID_ARGUMENT;
    int16_t converted[KW_MAX_FRAME_SAMPLES];
    for (std::size_t i = 0; i < samples; ++i)
        converted[i] = pcm_sample(static_cast<double>(pcm[i]) * 32768.0);
    return kw_encode(encoder, converted, samples, frame, capacity);
}

int kw_decode_float(kw_decoder* decoder, const uint8_t* frame, size_t bytes, float* pcm,
                    size_t capacity) {
    if (pcm == nullptr) return KW_ERR_INVALID_ARGUMENT;
    int16_t decoded[KW_MAX_FRAME_SAMPLES];
    const int count = kw_decode(decoder, frame, bytes, decoded,
                                std::min<std::size_t>(capacity, KW_MAX_FRAME_SAMPLES));
    if (count > 0) pcm_to_float({decoded, static_cast<std::size_t>(count)}, pcm);
    return count;
}

int kw_conceal_float(kw_decoder* decoder, float* pcm, size_t capacity) {
    if (pcm == nullptr) return KW_ERR_INVALID_ARGUMENT;
    int16_t concealed[KW_MAX_FRAME_SAMPLES];
    const int count =
        kw_conceal(decoder, concealed, std::min<std::size_t>(capacity, KW_MAX_FRAME_SAMPLES));
    if (count > 0) pcm_to_float({concealed, static_cast<std::size_t>(count)}, pcm);
    return count;
}

int kw_fftw_release_plans(void) {
    return release_shared_plans() ? KW_OK : KW_ERR_IN_USE;
}

void kw_fftw_lock(void) {
    fft_planner_lock().lock();
}

void kw_fftw_unlock(void) {
    fft_planner_lock().unlock();
}

} // extern "C"
