// The frame builder and fixture of the decoder tests.
#include "decoder_fixture.h"

#include <fstream>
#include <string>
#include <unistd.h>

#include <pj/types.h>

#include "decoder/decode_frame.h"

namespace decoder_test {

pj_caching_pool DecoderTest::caching_pool_;
pj_pool_t* DecoderTest::pool_ = nullptr;
std::filesystem::path DecoderTest::previous_dir_;
std::filesystem::path DecoderTest::scratch_dir_;

namespace {

bool pairs_then_quads() {
    return engine.hq_mode == 1 && engine.sample_rate == 48000;
}

int32_t pair_group_count() {
    if (engine.group_coding != 1) return 0;
    if (engine.group_coding_scheme != 1 && engine.group_coding_scheme != 5) return 0;
    return pairs_then_quads() ? 10 : engine.selected_group_count;
}

int32_t quad_group_count() {
    if (engine.group_coding != 1) return 0;
    if (engine.group_coding_scheme != 2 && engine.group_coding_scheme != 5) return 0;
    return engine.selected_group_count - (pairs_then_quads() ? 10 : 0);
}

uint32_t code_at(const std::vector<uint32_t>& codes, std::size_t i) {
    return i < codes.size() ? codes[i] : 0;
}

void put_u16(std::ofstream& out, uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
}
void put_u32(std::ofstream& out, uint32_t v) {
    put_u16(out, static_cast<uint16_t>(v & 0xffff));
    put_u16(out, static_cast<uint16_t>(v >> 16));
}

// A left-channel impulse of full scale: the 3D modes then pass the decoded spectrum through
// with a gain of 32767 / 24576.
void write_impulse_hrir(const std::filesystem::path& file) {
    constexpr uint32_t kFrames = 16;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put_u32(out, 36 + kFrames * 4);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 2);
    put_u32(out, 48000);
    put_u32(out, 48000 * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, kFrames * 4);
    for (uint32_t k = 0; k < kFrames; ++k) {
        put_u16(out, k == 0 ? 32767 : 0);
        put_u16(out, 0);
    }
}

} // namespace

int32_t pair_record_count() {
    return pair_group_count() * (engine.group_width / 2);
}
int32_t quad_record_count() {
    return quad_group_count() * (engine.group_width / 4);
}

std::vector<uint8_t> build_frame(const FrameCodes& codes) {
    const auto payload_bytes =
        static_cast<std::size_t>(engine.frame_bytes - engine.frame_header_bytes);
    BitWriter writer(payload_bytes);
    for (int32_t j = 0; j < engine.peak_count; ++j)
        writer.put(code_at(codes.positions, j), engine.peak_position_bits);
    for (int32_t j = 0; j < engine.peak_count; ++j)
        writer.put(code_at(codes.amplitudes, j), engine.peak_amplitude_bits);
    for (int32_t j = 0; j < engine.phased_peak_count; ++j)
        writer.put(code_at(codes.phases, j), engine.peak_phase_bits);
    if (engine.group_coding == 1 && engine.fixed_group_selection == 0) {
        for (int32_t g = 0; g < engine.selected_group_count; ++g)
            writer.put(code_at(codes.groups, g), engine.group_index_bits);
    }
    const int32_t pairs = pair_record_count();
    const int32_t records = pairs + quad_record_count();
    for (int32_t r = 0; r < records; ++r) {
        const Record record =
            r < static_cast<int32_t>(codes.records.size()) ? codes.records[r] : Record{};
        writer.put(record.offset, r < pairs ? engine.pair_offset_bits : engine.quad_offset_bits);
        writer.put(record.magnitude, engine.group_magnitude_bits);
    }
    if (engine.hq_mode == 1) {
        const std::size_t words = engine.sample_rate == 48000 ? 3 : 1;
        for (std::size_t w = 0; w < words; ++w)
            writer.put(code_at(codes.energies, w), 32);
    }
    std::vector<uint8_t> frame(engine.frame_header_bytes, uint8_t{0xA5});
    frame.insert(frame.end(), writer.bytes().begin(), writer.bytes().end());
    return frame;
}

std::vector<std::complex<double>> rebuilt_spectrum(const std::vector<uint8_t>& frame) {
    std::fill_n(&engine.synthesis_spectrum[0][0], 2 * engine.spectrum_bins, 0.0);
    reconstruct_spectrum(frame);
    std::vector<std::complex<double>> bins;
    for (int32_t k = 0; k < engine.spectrum_bins; ++k)
        bins.emplace_back(engine.synthesis_spectrum[k][0], engine.synthesis_spectrum[k][1]);
    return bins;
}

void DecoderTest::SetUpTestSuite() {
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool_init(&caching_pool_, nullptr, 0);
    pool_ = pj_pool_create(&caching_pool_.factory, "decodertest", 4000, 4000, nullptr);
    ASSERT_NE(pool_, nullptr);
    previous_dir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "kwdecoderXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_dir_ = pattern;
    write_impulse_hrir(scratch_dir_ / "hrir.wav");
    std::filesystem::current_path(scratch_dir_);
}

void DecoderTest::TearDownTestSuite() {
    engine_release();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(scratch_dir_);
    pj_pool_release(pool_);
    pool_ = nullptr;
    pj_caching_pool_destroy(&caching_pool_);
    pj_shutdown();
}

void DecoderTest::configure(const Mode& mode) {
    engine_init(mode.rate, mode.name, pool_);
    ASSERT_EQ(engine.ready, 1) << mode.name;
}

} // namespace decoder_test
