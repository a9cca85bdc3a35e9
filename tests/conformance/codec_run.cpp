// The library-level conformance run: pjlib, an endpoint with the audio codecs registered, the
// codec found by its identifier with default parameters and VAD on, then encode, parse and
// decode per frame; and the child process that keeps every run apart from the others.
#include "conformance/codec_run.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <pjlib.h>
#include <pjmedia.h>
#include <pjmedia-codec.h>

#include "support/sha256.h"

namespace conformance {

namespace {

// The `test` program's buffer sizes and parse limit.
constexpr pj_size_t kPcmBufBytes = 15360;
// Capacity of the encoder's output buffer, which is also passed to encode as the largest frame it
// may write.
constexpr pj_size_t kBitstreamBytes = 3840;
// Room for up to this many frames from one parse call, though code_frame accepts only a result of
// exactly one.
constexpr unsigned kMaxFrames = 4;

// The step name and its numeric pj_status_t become the run's error text, for example "codec_open
// failed with status 70001".
std::string failure(const char* what, pj_status_t status) {
    return std::string(what) + " failed with status " + std::to_string(status);
}

// Writes each sample low byte first, whatever the host byte order. The cast to uint16_t keeps the
// shift defined for negative samples, so -2 becomes 0xFFFE and hashes as FE FF.
void hash_samples(Sha256& hash, std::span<const pj_int16_t> samples) {
    for (const pj_int16_t sample : samples) {
        const auto bits = static_cast<uint16_t>(sample);
        const std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(bits & 0xFF),
                                              static_cast<uint8_t>(bits >> 8)};
        hash.update(bytes);
    }
}

// The two-byte length prefix marks where one frame ends and the next begins. A frame not sent
// still adds 00 00, so dropping a frame changes the hash. A 33-byte frame adds 21 00 and then its
// bytes.
void hash_frame_bits(Sha256& hash, std::span<const uint8_t> bits) {
    const std::array<uint8_t, 2> length = {static_cast<uint8_t>(bits.size() & 0xFF),
                                           static_cast<uint8_t>(bits.size() >> 8)};
    hash.update(length);
    hash.update(bits);
}

// A codec allocated, initialised and opened; closed and released again on destruction.
struct OpenCodec {
    // Kept so the destructor can return the codec to the same manager it came from.
    pjmedia_codec_mgr* manager = nullptr;
    pjmedia_codec_param param{};
    pjmedia_codec* codec = nullptr;
    // Does nothing unless alloc_codec has set codec; the codec is closed before it goes back to
    // the manager.
    ~OpenCodec() {
        if (codec == nullptr) return;
        pjmedia_codec_close(codec);
        pjmedia_codec_mgr_dealloc_codec(manager, codec);
    }
};

// Returns an empty string on success, otherwise the failing step. It fills open as it goes, so the
// caller's OpenCodec destructor cleans up after a partial failure.
std::string open_codec(const CodecCase& codec_case, pjmedia_endpt* endpoint, pj_pool_t* pool,
                       OpenCodec& open) {
    open.manager = pjmedia_endpt_get_codec_mgr(endpoint);
    pj_str_t id;
    // Asks for at most one match; info receives the first codec found for the identifier.
    unsigned count = 1;
    const pjmedia_codec_info* info = nullptr;
    pj_status_t status = pjmedia_codec_mgr_find_codecs_by_id(
        open.manager, pj_cstr(&id, codec_case.id), &count, &info, nullptr);
    if (status != PJ_SUCCESS) return failure("find_codecs_by_id", status);
    status = pjmedia_codec_mgr_get_default_param(open.manager, info, &open.param);
    if (status != PJ_SUCCESS) return failure("get_default_param", status);
    // Rejects an identifier that resolves to a codec running at a different clock rate than the
    // case expects.
    if (open.param.info.clock_rate != codec_case.rate) {
        return "clock rate " + std::to_string(open.param.info.clock_rate) + ", expected " +
               std::to_string(codec_case.rate);
    }
    // Set after the defaults are read and before open, so the opened codec runs with VAD. The
    // encoder may then send nothing for some frames, which code_frame handles.
    open.param.setting.vad = 1;
    status = pjmedia_codec_mgr_alloc_codec(open.manager, info, &open.codec);
    if (status != PJ_SUCCESS) return failure("alloc_codec", status);
    status = pjmedia_codec_init(open.codec, pool);
    if (status != PJ_SUCCESS) return failure("codec_init", status);
    status = pjmedia_codec_open(open.codec, &open.param);
    if (status != PJ_SUCCESS) return failure("codec_open", status);
    return {};
}

// Encodes, parses and decodes one frame into pcm_out (or conceals / silences a frame the
// encoder did not send) and adds it to both hashes.
std::string code_frame(const CodecCase& codec_case, const OpenCodec& open,
                       std::span<pj_int16_t> frame_in, Sha256& bitstream_hash, Sha256& pcm_hash) {
    // New zeroed buffers for every frame, so an unsent frame that is not concealed hashes as
    // silence.
    std::array<uint8_t, kBitstreamBytes> bitstream{};
    std::array<pj_int16_t, kPcmBufBytes / 2> pcm_out{};
    pjmedia_frame frm_pcm{};
    frm_pcm.type = PJMEDIA_FRAME_TYPE_AUDIO;
    frm_pcm.buf = frame_in.data();
    frm_pcm.size = frame_in.size_bytes();
    pjmedia_frame frm_bit{};
    frm_bit.buf = bitstream.data();
    frm_bit.size = kBitstreamBytes;
    // frm_bit.size starts as the buffer capacity; encode replaces its size and type with what it
    // actually produced.
    pj_status_t status = pjmedia_codec_encode(open.codec, &frm_pcm, kBitstreamBytes, &frm_bit);
    if (status != PJ_SUCCESS) return failure("codec_encode", status);

    pjmedia_frame out_frm{};
    out_frm.buf = pcm_out.data();
    // Only a non-empty audio frame goes through parse and decode. An empty frame, or any other
    // frame type, counts as not sent.
    if (frm_bit.size != 0 && frm_bit.type == PJMEDIA_FRAME_TYPE_AUDIO) {
        hash_frame_bits(bitstream_hash, std::span(bitstream.data(), frm_bit.size));
        pj_timestamp ts;
        ts.u64 = 0;
        unsigned count = kMaxFrames;
        std::array<pjmedia_frame, kMaxFrames> frames{};
        status = pjmedia_codec_parse(open.codec, bitstream.data(), frm_bit.size, &ts, &count,
                                     frames.data());
        if (status != PJ_SUCCESS) return failure("codec_parse", status);
        // Exactly one frame is expected per encoded packet; any other count ends the run.
        if (count != 1) return "parse gave " + std::to_string(count) + " frames";
        out_frm.size = kPcmBufBytes;
        status = pjmedia_codec_decode(open.codec, &frames[0], kPcmBufBytes, &out_frm);
        if (status != PJ_SUCCESS) return failure("codec_decode", status);
    } else {
        hash_frame_bits(bitstream_hash, {});
        // The playout length of one frame in bytes: 20 ms at 16000 Hz gives 320 samples, which is
        // 640 bytes. Without recover, that many zero bytes are hashed.
        out_frm.size = static_cast<pj_size_t>(open.param.info.frm_ptime) *
                       open.param.info.clock_rate / 1000 * 2;
        if (codec_case.conceals_unsent) {
            status = pjmedia_codec_recover(open.codec, kPcmBufBytes, &out_frm);
            if (status != PJ_SUCCESS) return failure("codec_recover", status);
        }
    }
    // Hashes as many samples as decode or recover left in out_frm.size, in bytes divided by two.
    hash_samples(pcm_hash, std::span(pcm_out.data(), out_frm.size / 2));
    return {};
}

CodecRunHashes run_codec(const CodecCase& codec_case, std::span<const int16_t> input,
                         pjmedia_endpt* endpoint, pj_pool_t* pool) {
    CodecRunHashes result;
    OpenCodec open;
    result.error = open_codec(codec_case, endpoint, pool, open);
    if (!result.error.empty()) return result;

    // Uses the same formula as the playout length: 20 ms at 8000 Hz gives 160 samples per frame.
    const std::size_t samples_per_frame =
        open.param.info.frm_ptime * open.param.info.clock_rate / 1000;
    Sha256 bitstream_hash;
    Sha256 pcm_hash;
    std::vector<pj_int16_t> frame(samples_per_frame);
    // Like the WAV player: the last partial frame is padded with zeros.
    for (std::size_t start = 0; start < input.size(); start += samples_per_frame) {
        const std::size_t take = std::min(samples_per_frame, input.size() - start);
        // Zeroing before the copy is what pads a short final frame.
        std::ranges::fill(frame, 0);
        std::ranges::copy(input.subspan(start, take), frame.begin());
        result.error = code_frame(codec_case, open, frame, bitstream_hash, pcm_hash);
        if (!result.error.empty()) return result;
    }
    // Digests are filled only when every frame succeeded; an error return leaves both empty.
    result.bitstream = bitstream_hash.hex_digest();
    result.pcm = pcm_hash.hex_digest();
    return result;
}

// The whole framework set-up of the `test` program around one run.
CodecRunHashes run_codec_with_framework(const CodecCase& codec_case,
                                        std::span<const int16_t> input) {
    CodecRunHashes result;
    pj_status_t status = pj_init();
    if (status != PJ_SUCCESS) return {failure("pj_init", status), {}, {}};
    pj_caching_pool caching_pool;
    pj_caching_pool_init(&caching_pool, &pj_pool_factory_default_policy, 0);
    pjmedia_endpt* endpoint = nullptr;
    // Creates the endpoint with no ioqueue and one worker thread, drawing on the caching pool's
    // factory.
    status = pjmedia_endpt_create(&caching_pool.factory, nullptr, 1, &endpoint);
    if (status == PJ_SUCCESS) {
        status = pjmedia_codec_register_audio_codecs(endpoint, nullptr);
        if (status == PJ_SUCCESS) {
            // This pool is the one codec init receives in open_codec.
            pj_pool_t* pool = pjmedia_endpt_create_pool(endpoint, "conformance", 1000, 1000);
            result = run_codec(codec_case, input, endpoint, pool);
            // Released only after run_codec has returned, by which time its OpenCodec has already
            // closed and deallocated the codec.
            pj_pool_release(pool);
        } else {
            result.error = failure("register_audio_codecs", status);
        }
        // Teardown runs in the reverse order of creation, and runs whether or not codec
        // registration succeeded.
        pjmedia_endpt_destroy(endpoint);
    } else {
        result.error = failure("endpt_create", status);
    }
    pj_caching_pool_destroy(&caching_pool);
    pj_shutdown();
    return result;
}

// Loops because write may accept only part of the text. On an error or a zero-byte write it stops
// silently, and the parent then sees an incomplete reply.
void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

// Reads until end of file or an error. End of file arrives only after every write end of the pipe
// is closed.
std::string read_all(int fd) {
    std::string text;
    std::array<char, 256> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0)
        text.append(chunk.data(), n);
    return text;
}

} // namespace

CodecRunHashes run_codec_in_child(const CodecCase& codec, std::span<const int16_t> input) {
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0) return {"pipe failed", {}, {}};
    const pid_t child = fork();
    if (child < 0) return {"fork failed", {}, {}};
    if (child == 0) {
        // The child keeps only the write end.
        close(pipe_ends[0]);
        const CodecRunHashes hashes = run_codec_with_framework(codec, input);
        // The three fields on three lines; _exit skips the parent's test framework teardown.
        write_all(pipe_ends[1], hashes.error + "\n" + hashes.bitstream + "\n" + hashes.pcm + "\n");
        close(pipe_ends[1]);
        _exit(0);
    }
    // The parent must close its own write end first, or read_all would never see end of file.
    close(pipe_ends[1]);
    const std::string reply = read_all(pipe_ends[0]);
    close(pipe_ends[0]);
    int wait_status = 0;
    // Reaped only after the pipe is drained, so a child blocked on a full pipe cannot stall the
    // wait.
    waitpid(child, &wait_status, 0);
    // A crash or a signal inside the codec run becomes an error for this case instead of taking
    // down the test process.
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        return {"the codec run ended abnormally (wait status " + std::to_string(wait_status) + ")",
                {},
                {}};
    }
    // A successful reply such as "\nab\ncd\n" gives first 0, second 3 and third 6, which yields an
    // empty error, "ab" and "cd".
    const std::size_t first = reply.find('\n');
    const std::size_t second = reply.find('\n', first + 1);
    const std::size_t third = reply.find('\n', second + 1);
    // Finding a third newline implies the first two were found, so only third is checked.
    if (third == std::string::npos) return {"incomplete reply from the codec run", {}, {}};
    return {reply.substr(0, first), reply.substr(first + 1, second - first - 1),
            reply.substr(second + 1, third - second - 1)};
}

} // namespace conformance
