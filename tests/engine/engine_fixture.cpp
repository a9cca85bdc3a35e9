// A 16-bit stereo 48 kHz impulse response file for the 3D modes and the pool the engine needs.
#include "engine_fixture.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

#include <pj/types.h>

#include "spatial/spatial.h"

pj_caching_pool EngineTest::caching_pool_;
pj_pool_t* EngineTest::pool_ = nullptr;
std::filesystem::path EngineTest::previous_dir_;
std::filesystem::path EngineTest::scratch_dir_;

namespace {

void put_u32(std::ofstream& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::ofstream& out, uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
}

// An impulse in the left channel, 16 stereo frames.
void write_impulse_hrir(const std::filesystem::path& file) {
    constexpr uint32_t kFrames = 16;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put_u32(out, 36 + kFrames * 4);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);         // PCM
    put_u16(out, 2);         // channels
    put_u32(out, 48000);     // sample rate
    put_u32(out, 48000 * 4); // byte rate
    put_u16(out, 4);         // block align
    put_u16(out, 16);        // bits per sample
    out.write("data", 4);
    put_u32(out, kFrames * 4);
    for (uint32_t k = 0; k < kFrames; ++k) {
        put_u16(out, k == 0 ? 32767 : 0);
        put_u16(out, 0);
    }
}

} // namespace

void EngineTest::SetUpTestSuite() {
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool_init(&caching_pool_, nullptr, 0);
    pool_ = pj_pool_create(&caching_pool_.factory, "enginetest", 4000, 4000, nullptr);
    ASSERT_NE(pool_, nullptr);
    previous_dir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "kwengineXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_dir_ = pattern;
    write_impulse_hrir(scratch_dir_ / "hrir.wav");
    std::filesystem::current_path(scratch_dir_);
}

void EngineTest::TearDownTestSuite() {
    engine_release();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(scratch_dir_);
    pj_pool_release(pool_);
    pool_ = nullptr;
    pj_caching_pool_destroy(&caching_pool_);
    pj_shutdown();
}

bool EngineTest::spatial_available() {
    pj_pool_t* saved = engine.pool;
    engine.pool = pool_;
    std::array<double, kHrirMaxFrames> samples{};
    const bool loaded = hrir_load(samples.data()) == 1;
    engine.pool = saved;
    return loaded;
}

bool EngineTest::engine_is_empty() {
    const EngineState& e = engine;
    const bool buffers_gone =
        !e.window && !e.analysis_overlap && !e.synthesis_overlap && !e.analysis_input &&
        !e.analysis_spectrum && !e.synthesis_spectrum && !e.synthesis_output && !e.bin_magnitude &&
        !e.bin_used && !e.bin_peak_mark && !e.group_energy && !e.group_selected &&
        !e.postfilter_buffer && !e.kwe_saved_output && !e.kwe_bin_values && !e.kwe_bin_flags;
    const bool filters_gone = !e.input_fir_taps && !e.input_fir_response && !e.input_fir_work &&
                              !e.input_fir_plan && !e.output_fir_taps && !e.output_fir_response &&
                              !e.output_fir_work && !e.output_fir_plan;
    const bool spatial_gone =
        !e.hrir_samples && !e.hrir_taps && !e.hrir_plan && !e.hrir_response && !e.spatial_work;
    const bool plans_gone = !e.forward_plan && !e.inverse_plan;
    const bool channels_closed = e.bit_channels[0].capacity == 0 && e.bit_channels[1].capacity == 0;
    return e.ready == 0 && buffers_gone && filters_gone && spatial_gone && plans_gone &&
           channels_closed;
}
