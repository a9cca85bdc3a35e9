// One codec driven through pjmedia's codec manager the way `test` drives it: lookup with the
// default parameters (VAD on), allocation and opening, and the per-frame steps shared by `test`,
// kwenc and kwdec: encode, then parse and decode or recover on the receiving side.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <pjlib.h>
#include <pjmedia.h>

#include "app/output_file.h"

// What a program must know of its codec beyond pjmedia's parameters.
struct CodecTraits {
    bool reads_hrir = false;               // a 3D mode: the decoder reads hrir.wav at open
    bool conceals_left_out_frames = false; // KWE: a frame the encoder left out is concealed
    unsigned sample_rate = 0;              // the mode's rate; 0 when the library does not know it
};

// The codec of a run and everything the manager told about it; released by close_codec.
struct CodecSession {
    pjmedia_codec_mgr* cm = nullptr;
    const pjmedia_codec_info* info = nullptr;
    pjmedia_codec_param param{};
    unsigned samples_per_frame = 0;
    pjmedia_codec* codec = nullptr;
    CodecTraits traits;
};

// The fixed buffers of a run; nothing is allocated per frame. The decoded frame is written to
// pcmbuf, which also holds the input frame while it is encoded.
inline constexpr pj_size_t kPcmBufBytes = 15360;
inline constexpr pj_size_t kBitstreamBytes = 3840;
inline constexpr unsigned kMaxParsedFrames = 4;
struct CodecBuffers {
    std::array<pj_int16_t, kPcmBufBytes / 2> pcmbuf{};
    std::array<pj_uint8_t, kBitstreamBytes> bitstream{};
    std::array<pjmedia_frame, kMaxParsedFrames> frames{};
};

// What receive_frame returns, without an error line, for a sent frame the codec's parser does
// not take as exactly one frame; the caller names the frame at fault.
inline constexpr pj_status_t kNotOneFrame = -1;

// Looks codec_id up (a prefix of "NAME/RATE/CHANNELS", any case, as the manager matches it) and
// takes its default parameters with VAD switched on. Failures are reported with their error lines;
// a note names the codec chosen when codec_id was only the start of its name.
pj_status_t find_codec(pjmedia_endpt* endpt, const char* codec_id, CodecSession& session);

// The encoding name of the codec found, as the manager reports it ("KWA48V6", "PCMU").
std::string_view encoding_name(const CodecSession& session);

// Allocates, initialises and opens the codec and checks its parameters.
pj_status_t open_codec(pj_pool_t* pool, CodecSession& session);

// Closes and releases the codec when it was allocated.
void close_codec(CodecSession& session);

// Reads the next input frame into buf.pcmbuf; false at the end of the input (the player ends it
// with PJ_EEOF, which is not an error).
bool read_input_frame(pjmedia_port* wavin, const CodecSession& session, CodecBuffers& buf,
                      pjmedia_frame& frm_pcm);

// The whole milliseconds of audio one frame adds to a run's duration.
std::uint32_t frame_duration_ms(const CodecSession& session);

// Writes a decoded frame to the output; a failed write, or one that would not fit in a WAV
// file, is reported with the output's name.
pj_status_t write_output_frame(pjmedia_port* wavout, const char* fileout, pjmedia_frame& out_frm,
                               WavDataBudget& budget);

// Encodes the frame in frm_pcm. coded is the frame the encoder sent (pointing into
// buf.bitstream), or empty when it sent nothing for this frame.
pj_status_t encode_frame(CodecSession& session, CodecBuffers& buf, const pjmedia_frame& frm_pcm,
                         std::span<const pj_uint8_t>& coded);

// The receiving side of one frame: a frame that was sent is parsed and then decoded, or handed
// to the codec's recover operation when the channel lost it; a frame the encoder did not send
// becomes a frame of silence, or the KWE decoder's concealment. out_frm points into buf.pcmbuf.
// coded may point into buf.bitstream.
pj_status_t receive_frame(CodecSession& session, CodecBuffers& buf,
                          std::span<const pj_uint8_t> coded, bool lost, pjmedia_frame& out_frm);
