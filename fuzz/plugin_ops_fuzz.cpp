// libFuzzer target for what a remote peer reaches: the "qelm" codecs' parse, decode and recover
// operations, driven through pjmedia's codec manager as a stream drives them. The first byte
// picks the codec (every mode the factory registers that opens without hrir.wav), the second its
// packet-loss concealment; the rest is a program of packets of any length (none, one byte, no
// multiple of a frame, many frames), each parsed with a timestamp that may jump anywhere and with
// a frame capacity of its own, every frame decoded into a buffer of exactly the length passed,
// and losses recovered into buffers of any length. An operation may refuse; it must never write
// past the buffer it was given, return more frames than the capacity, point a frame outside its
// packet, or report more output than the buffer holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <pjlib.h>
#include <pjmedia.h>

#include "kwcodec/pjmedia_qelm.h"

namespace {

constexpr unsigned kMaxCodecs = 32;
constexpr unsigned kMaxFrames = 16;

// The endpoint with the factory registered, and one open codec of every mode, made once:
// allocating a codec plans its FFTs, far slower than a frame.
class Codecs {
  public:
    Codecs() {
        pj_log_set_level(0);
        if (pj_init() != PJ_SUCCESS) std::abort();
        pj_caching_pool_init(&caching_pool_, nullptr, 0);
        if (pjmedia_endpt_create(&caching_pool_.factory, nullptr, 0, &endpoint_) != PJ_SUCCESS)
            std::abort();
        if (pjmedia_codec_qelm_init(endpoint_) != PJ_SUCCESS) std::abort();
        pool_ = pjmedia_endpt_create_pool(endpoint_, "opsfuzz", 4000, 4000);
        pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(endpoint_);
        unsigned count = kMaxCodecs;
        pjmedia_codec_info infos[kMaxCodecs];
        if (pjmedia_codec_mgr_enum_codecs(manager, &count, infos, nullptr) != PJ_SUCCESS)
            std::abort();
        for (unsigned i = 0; i < count; ++i)
            open_both(manager, infos[i]);
        if (opened_.empty()) std::abort();
    }

    // The codec the byte picks, with its concealment switched on or off.
    pjmedia_codec* pick(std::uint8_t which, bool plc) const {
        const Opened& opened = opened_[which % opened_.size()];
        return plc ? opened.with_plc : opened.without_plc;
    }

  private:
    struct Opened {
        pjmedia_codec* with_plc;
        pjmedia_codec* without_plc;
    };

    pjmedia_codec* open(pjmedia_codec_mgr* manager, const pjmedia_codec_info& info, bool plc) {
        pjmedia_codec_param param;
        pjmedia_codec* codec = nullptr;
        if (pjmedia_codec_mgr_get_default_param(manager, &info, &param) != PJ_SUCCESS ||
            pjmedia_codec_mgr_alloc_codec(manager, &info, &codec) != PJ_SUCCESS)
            return nullptr;
        param.setting.plc = plc ? 1 : 0;
        if (pjmedia_codec_init(codec, pool_) != PJ_SUCCESS ||
            pjmedia_codec_open(codec, &param) != PJ_SUCCESS) {
            pjmedia_codec_mgr_dealloc_codec(manager, codec);
            return nullptr; // a 3D mode without hrir.wav
        }
        return codec;
    }

    void open_both(pjmedia_codec_mgr* manager, const pjmedia_codec_info& info) {
        pjmedia_codec* with_plc = open(manager, info, true);
        pjmedia_codec* without_plc = open(manager, info, false);
        if (with_plc != nullptr && without_plc != nullptr)
            opened_.push_back({with_plc, without_plc});
    }

    pj_caching_pool caching_pool_{};
    pjmedia_endpt* endpoint_ = nullptr;
    pj_pool_t* pool_ = nullptr;
    std::vector<Opened> opened_;
};

// Takes bytes from the front of the input; zeros once it is used up.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool empty() const { return data_.empty(); }
    std::uint8_t byte() {
        if (data_.empty()) return 0;
        const std::uint8_t value = data_.front();
        data_ = data_.subspan(1);
        return value;
    }
    std::uint64_t u64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }
    std::span<const std::uint8_t> bytes(std::size_t count) {
        const std::span<const std::uint8_t> taken = data_.first(std::min(count, data_.size()));
        data_ = data_.subspan(taken.size());
        return taken;
    }

  private:
    std::span<const std::uint8_t> data_;
};

// An output buffer of exactly the length an operation is told, so that AddressSanitizer sees a
// write past it.
std::vector<std::uint8_t> output_buffer(Reader& reader) {
    const std::size_t lengths[] = {0, 1, 2, 80, 160, 320, 640, 1024, 3072, 7680};
    const std::uint8_t choice = reader.byte();
    return std::vector<std::uint8_t>(choice < 10 ? lengths[choice] : 2 * choice);
}

void decode_frame(pjmedia_codec* codec, const pjmedia_frame& frame, Reader& reader) {
    std::vector<std::uint8_t> pcm = output_buffer(reader);
    pjmedia_frame out{};
    out.buf = pcm.data();
    out.size = pcm.size();
    const auto length = static_cast<unsigned>(pcm.size());
    if (pjmedia_codec_decode(codec, &frame, length, &out) == PJ_SUCCESS && out.size > length)
        std::abort();
}

void parse_and_decode(pjmedia_codec* codec, Reader& reader) {
    const std::size_t low = reader.byte();
    const std::size_t length = low | static_cast<std::size_t>(reader.byte() & 0x03) << 8;
    // The packet is a copy of exactly its bytes, so that a frame reaching past it is seen.
    const std::span<const std::uint8_t> taken = reader.bytes(length);
    std::vector<std::uint8_t> packet(taken.begin(), taken.end());
    pj_timestamp timestamp;
    timestamp.u64 = reader.u64();
    const unsigned capacity = reader.byte() % (kMaxFrames + 1);
    unsigned count = capacity;
    pjmedia_frame frames[kMaxFrames] = {};
    if (pjmedia_codec_parse(codec, packet.data(), packet.size(), &timestamp, &count, frames) !=
        PJ_SUCCESS)
        return;
    if (count > capacity) std::abort();
    const auto* begin = packet.data();
    for (unsigned i = 0; i < count; ++i) {
        const auto* start = static_cast<const std::uint8_t*>(frames[i].buf);
        if (frames[i].size > packet.size() || start < begin ||
            start + frames[i].size > begin + packet.size())
            std::abort();
        decode_frame(codec, frames[i], reader);
    }
}

void recover(pjmedia_codec* codec, Reader& reader) {
    std::vector<std::uint8_t> pcm = output_buffer(reader);
    pjmedia_frame out{};
    out.buf = pcm.data();
    out.size = pcm.size();
    const auto length = static_cast<unsigned>(pcm.size());
    if (pjmedia_codec_recover(codec, length, &out) == PJ_SUCCESS && out.size > length) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Codecs codecs;
    if (size < 2) return 0;
    pjmedia_codec* codec = codecs.pick(data[0], (data[1] & 1) != 0);
    if (codec == nullptr) return 0;
    Reader reader(std::span(data + 2, size - 2));
    while (!reader.empty()) {
        if ((reader.byte() & 1) == 0) {
            parse_and_decode(codec, reader);
        } else {
            recover(codec, reader);
        }
    }
    return 0;
}
