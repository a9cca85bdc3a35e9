// The public face of the codec library: mode queries over the mode table, and encoder and
// decoder objects that each own an engine (and, for KWE, the wrapper's record), so that any
// number of streams run side by side. Every entry point checks its arguments and returns a status.
#include "kwcodec/kwcodec.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>

#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "encoder/kwe_rate_control.h"
#include "decoder/decoder_state.h"
#include "encoder/encoder_state.h"
#include "engine/kwe_state.h"
#include "engine/mode_table.h"
#include "spatial/spatial.h"

struct kw_encoder {
    const ModeInfo* mode = nullptr;
    EncoderState engine;
    KweRateControl kwe; // the rate control, in the KWE mode
};

struct kw_decoder {
    const ModeInfo* mode = nullptr;
    DecoderState engine;
    KweRateControl kwe; // the loss count of the KWE receiver
};

namespace {

// Configures an object's engine for its mode, with the buffers of its own side only. A KWE
// encoder goes through the rate control's set-up; a KWE decoder only starts its receiver.
int configure(kw_encoder& encoder) {
    return encoder.mode->variable_rate ? kwe_init(encoder.kwe, encoder.engine, *encoder.mode)
                                       : encoder_init(encoder.engine, *encoder.mode);
}

int configure(kw_decoder& decoder) {
    const int status = decoder_init(decoder.engine, *decoder.mode);
    if (status == KW_OK && decoder.mode->variable_rate) kwe_receiver_start(decoder.kwe);
    return status;
}

// Hands a fully made object to the caller, or tells why it could not be made.
template <class Codec> int hand_out(std::unique_ptr<Codec> codec, int status, Codec** out) {
    if (status != KW_OK) return status;
    *out = codec.release();
    return KW_OK;
}

// Null when the heap refuses: the C interface reports that as a status, never as an exception.
template <class Codec> std::unique_ptr<Codec> make_codec(const ModeInfo& mode) {
    try {
        auto codec = std::make_unique<Codec>();
        codec->mode = &mode;
        return codec;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The decoder of a mode, configured but without its response yet.
int start_decoder(kw_mode mode, std::unique_ptr<kw_decoder>& decoder) {
    const ModeInfo* info = mode_info(mode);
    if (info == nullptr) return KW_ERR_UNKNOWN_MODE;
    decoder = make_codec<kw_decoder>(*info);
    if (!decoder) return KW_ERR_NO_MEMORY;
    return configure(*decoder);
}

// One field of a mode's row, 0 for a mode outside the table.
unsigned row_field(kw_mode mode, int32_t ModeInfo::*field) {
    const ModeInfo* row = mode_info(mode);
    return row != nullptr ? static_cast<unsigned>(row->*field) : 0;
}

std::size_t frame_samples(const ModeInfo& mode) {
    return static_cast<std::size_t>(mode.frame_length);
}

// What a receiver plays for a frame the encoder did not send. A KWE encoder holds back frames
// that changed little, so the receiver conceals them from the last one. A KWA encoder sends
// nothing for silence: the frame is silent and the decoder stays as it was, so that the next
// frame decodes as if it had followed the last one sent.
void play_frame_not_sent(kw_decoder& decoder, std::span<int16_t> output) {
    if (decoder.mode->variable_rate) {
        kwe_conceal(decoder.kwe, decoder.engine, output);
        return;
    }
    std::ranges::fill(output, int16_t{0});
    kwa_conceal_note_gap(decoder.engine);
}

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
    info->samples_per_frame = static_cast<unsigned>(row->frame_length);
    info->bytes_per_frame = static_cast<unsigned>(row->frame_bytes);
    info->bit_rate = static_cast<unsigned>(row->bit_rate);
    info->frames_per_packet = row->frames_per_packet;
    info->variable_rate = row->variable_rate ? 1 : 0;
    info->high_quality = row->high_quality ? 1 : 0;
    info->needs_hrir = row->spatial ? 1 : 0;
    return KW_OK;
}

unsigned kw_mode_sample_rate(kw_mode mode) {
    return row_field(mode, &ModeInfo::sample_rate);
}

unsigned kw_mode_samples_per_frame(kw_mode mode) {
    return row_field(mode, &ModeInfo::frame_length);
}

unsigned kw_mode_bytes_per_frame(kw_mode mode) {
    return row_field(mode, &ModeInfo::frame_bytes);
}

unsigned kw_mode_bit_rate(kw_mode mode) {
    return row_field(mode, &ModeInfo::bit_rate);
}

int kw_encoder_create(kw_mode mode, kw_encoder** encoder) {
    if (encoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *encoder = nullptr;
    const ModeInfo* info = mode_info(mode);
    if (info == nullptr) return KW_ERR_UNKNOWN_MODE;
    auto codec = make_codec<kw_encoder>(*info);
    if (!codec) return KW_ERR_NO_MEMORY;
    const int status = configure(*codec);
    return hand_out(std::move(codec), status, encoder);
}

int kw_decoder_create(kw_mode mode, const char* hrir_path, kw_decoder** decoder) {
    if (decoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *decoder = nullptr;
    std::unique_ptr<kw_decoder> codec;
    int status = start_decoder(mode, codec);
    if (status == KW_OK && codec->mode->spatial) {
        status = hrir_path == nullptr ? KW_ERR_INVALID_ARGUMENT
                                      : spatial_setup_from_file(codec->engine, hrir_path);
    }
    return hand_out(std::move(codec), status, decoder);
}

int kw_decoder_create_with_hrir(kw_mode mode, const int16_t* response, size_t length,
                                kw_decoder** decoder) {
    if (decoder == nullptr) return KW_ERR_INVALID_ARGUMENT;
    *decoder = nullptr; // before any other refusal, as kw_decoder_create does
    if (response == nullptr && length > 0) return KW_ERR_INVALID_ARGUMENT;
    std::unique_ptr<kw_decoder> codec;
    int status = start_decoder(mode, codec);
    if (status == KW_OK && codec->mode->spatial) {
        status = spatial_setup_from_samples(codec->engine, std::span(response, length));
    }
    return hand_out(std::move(codec), status, decoder);
}

void kw_encoder_destroy(kw_encoder* encoder) {
    const std::unique_ptr<kw_encoder> owned(encoder);
}

void kw_decoder_destroy(kw_decoder* decoder) {
    const std::unique_ptr<kw_decoder> owned(decoder);
}

int kw_encode(kw_encoder* encoder, const int16_t* pcm, size_t samples, uint8_t* frame,
              size_t capacity) {
    if (encoder == nullptr || pcm == nullptr || frame == nullptr) return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo& mode = *encoder->mode;
    if (samples != frame_samples(mode)) return KW_ERR_INVALID_ARGUMENT;
    if (capacity < static_cast<std::size_t>(mode.frame_bytes)) return KW_ERR_BUFFER_TOO_SMALL;

    const std::span<const int16_t> input(pcm, samples);
    const std::span<uint8_t> output(frame, static_cast<std::size_t>(mode.frame_bytes));
    int silent = 0;
    int skip = 0;
    if (mode.variable_rate) {
        kwe_encode(encoder->kwe, encoder->engine, input, output, &silent, &skip);
        if (skip != 0) return 0;
        return silent != 0 ? 1 : mode.frame_bytes;
    }
    encode_frame(encoder->engine, input, output, 0, 1, &silent, nullptr);
    return silent != 0 ? 0 : mode.frame_bytes;
}

int kw_decode(kw_decoder* decoder, const uint8_t* frame, size_t bytes, int16_t* pcm,
              size_t capacity) {
    if (decoder == nullptr || pcm == nullptr || (frame == nullptr && bytes > 0))
        return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo& mode = *decoder->mode;
    if (capacity < frame_samples(mode)) return KW_ERR_BUFFER_TOO_SMALL;

    const std::span<int16_t> output(pcm, frame_samples(mode));
    if (bytes == 0) {
        play_frame_not_sent(*decoder, output);
    } else if (mode.variable_rate) {
        kwe_decode(decoder->kwe, decoder->engine, std::span(frame, bytes), output);
    } else {
        decode_frame(decoder->engine, std::span(frame, bytes), output, 0);
    }
    return mode.frame_length;
}

int kw_conceal(kw_decoder* decoder, int16_t* pcm, size_t capacity) {
    if (decoder == nullptr || pcm == nullptr) return KW_ERR_INVALID_ARGUMENT;
    const ModeInfo& mode = *decoder->mode;
    if (capacity < frame_samples(mode)) return KW_ERR_BUFFER_TOO_SMALL;
    const std::span<int16_t> output(pcm, frame_samples(mode));
    if (mode.variable_rate) {
        kwe_conceal(decoder->kwe, decoder->engine, output);
    } else {
        kwa_conceal(decoder->engine, output);
    }
    return mode.frame_length;
}

} // extern "C"
