// Tests of the "qelm" codec factory and its codec operations, driven through pjmedia's codec
// manager as the driver does, and through the operation tables where a caller could misuse them.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kwcodec/pjmedia_qelm.h"
#include "plugin/codec_factory.h"
#include "support/alloc_counter.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

namespace {

// The codecs the factory enumerates, in the manager's order.
struct OfferedCodec {
    unsigned pt;
    const char* encoding_name;
    unsigned clock_rate;
};
// Payload types 99 to 106, then 110 and 111. Types 107 to 109 are served as aliases (see
// AliasPayloadTypesRunTheirTwinsMode) but not listed. Each clock rate is the mode's own.
constexpr std::array<OfferedCodec, 10> kOffered = {{
    {99, "KWEV6", 8000},
    {100, "KWAV6", 8000},
    {101, "KWA8V6", 8000},
    {102, "KWA16V6", 16000},
    {103, "KWA32V6", 32000},
    {104, "KWA48V6", 48000},
    {105, "KWA16V6HQ", 16000},
    {106, "KWA48V6HQ", 48000},
    {110, "KWA48V63D", 48000},
    {111, "KWA48V6HQ3D", 48000},
}};

// codec_data of a codec from this factory holds its CodecPrivate. The cast means something only
// for such codecs.
const CodecPrivate& private_of(const pjmedia_codec* codec) {
    return *static_cast<const CodecPrivate*>(codec->codec_data);
}

// The factory's configuration as it is before any set_config.
pjmedia_codec_qelm_config default_config() {
    // Zeroed first, so every field not named below is zero. TearDown sets this back after each
    // test, because the configuration outlives both an endpoint and a deinit.
    pjmedia_codec_qelm_config config{};
    // An empty path here. get_config reports the path as hrir.wav (see
    // ConfigurationChoosesModesPrioritiesAndTheResponse).
    config.hrir_path = pj_str(const_cast<char*>(""));
    for (auto& mode : config.mode)
        mode = {PJ_TRUE, PJMEDIA_CODEC_QELM_DEFAULT_PRIORITY};
    return config;
}

// pjlib's log lines while one is alive, at level 2 and below (errors and warnings).
class LogCapture {
  public:
    // lines_ is static because pjlib's log function takes no context pointer. Clearing it here
    // keeps lines from an earlier capture out, and only one LogCapture may be alive at a time.
    LogCapture() {
        lines_.clear();
        previous_level_ = pj_log_get_level();
        previous_func_ = pj_log_get_log_func();
        // Level 2 keeps only errors and warnings, the lines the tests search.
        pj_log_set_level(2);
        pj_log_set_log_func(&capture);
    }
    // Puts back the function and level it replaced, so later tests log as before.
    ~LogCapture() {
        pj_log_set_log_func(previous_func_);
        pj_log_set_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Every line so far, and forgets them.
    std::string take() {
        std::string all;
        for (const auto& line : lines_)
            all += line;
        lines_.clear();
        return all;
    }

  private:
    // pjlib hands over a line and its length; the level argument is not needed.
    static void capture(int, const char* data, int length) {
        lines_.emplace_back(data, static_cast<std::size_t>(length));
    }
    // Shared by all LogCapture objects, since capture has no object to write to.
    static inline std::vector<std::string> lines_;
    int previous_level_ = 0;
    pj_log_func* previous_func_ = nullptr;
};

class FactoryTest : public ::testing::Test {
  protected:
    // The scratch directory comes first, because the 3D codecs open hrir.wav by relative name. It
    // is written here with 64 samples.
    void SetUp() override {
        // The 3D codecs read hrir.wav from the current directory when they open.
        scratch_ = std::make_unique<ScratchDir>("kwplugin");
        write_impulse_hrir("hrir.wav", 64);
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_caching_pool_init(&cp_, &pj_pool_factory_default_policy, 0);
        ASSERT_EQ(pjmedia_endpt_create(&cp_.factory, nullptr, 1, &endpt_), PJ_SUCCESS);
        // Registration puts pjmedia's G.711 and the ten KW codecs into the manager;
        // ManagerOffersG711ThenTheTenCodecs counts twelve.
        ASSERT_EQ(pjmedia_codec_register_audio_codecs(endpt_, nullptr), PJ_SUCCESS);
        mgr_ = pjmedia_endpt_get_codec_mgr(endpt_);
    }
    void TearDown() override {
        // The endpoint goes first, then the factory configuration is reset. Otherwise one test's
        // modes, priorities and response path would carry into the next.
        pjmedia_endpt_destroy(endpt_);
        const pjmedia_codec_qelm_config defaults = default_config();
        EXPECT_EQ(pjmedia_codec_qelm_set_config(&defaults), PJ_SUCCESS);
        pj_caching_pool_destroy(&cp_);
        pj_shutdown();
        // The scratch directory is removed last, once nothing refers to its files.
        scratch_.reset();
    }

    // The manager's priority of a codec, or -1 when it does not list it.
    int priority_of(const char* id) {
        const pjmedia_codec_info* info = nullptr;
        // Capacity one, so find_codecs_by_id writes a single info and its priority.
        unsigned one = 1;
        unsigned priority = 0;
        pj_str_t text;
        if (pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&text, id), &one, &info, &priority) !=
            PJ_SUCCESS)
            return -1;
        return static_cast<int>(priority);
    }

    // Allocates by payload type alone. A failure is recorded but still returns null, so a caller
    // must not rely on the result after one.
    pjmedia_codec* alloc(unsigned pt) {
        pjmedia_codec_info info{};
        info.type = PJMEDIA_TYPE_AUDIO;
        info.pt = pt;
        pjmedia_codec* codec = nullptr;
        // EXPECT rather than ASSERT, because an ASSERT cannot return a value from a non-void
        // function.
        EXPECT_EQ(pjmedia_codec_mgr_alloc_codec(mgr_, &info, &codec), PJ_SUCCESS) << pt;
        return codec;
    }
    // Allocates and opens a codec with the payload type's default parameters; open's status is
    // returned in status.
    pjmedia_codec* open(unsigned pt, unsigned plc, pj_status_t* status = nullptr) {
        pjmedia_codec* codec = alloc(pt);
        param_ = default_param(pt);
        // plc is the only setting the callers choose; the rest comes from default_attr.
        param_.setting.plc = plc;
        const pj_status_t open_status = pjmedia_codec_open(codec, &param_);
        if (status != nullptr) *status = open_status;
        return codec;
    }
    // Calls the factory's default_attr directly, so payload types the manager does not list (5,
    // 107) can be asked too.
    pjmedia_codec_param default_param(unsigned pt) {
        pjmedia_codec_info info{};
        info.pt = pt;
        pjmedia_codec_param param{};
        EXPECT_EQ(codec_factory.base.op->default_attr(&codec_factory.base, &info, &param),
                  PJ_SUCCESS);
        return param;
    }

    std::unique_ptr<ScratchDir> scratch_;
    pj_caching_pool cp_{};
    pjmedia_endpt* endpt_ = nullptr;
    pjmedia_codec_mgr* mgr_ = nullptr;
    pjmedia_codec_param param_{};
};

std::string id_of(const pjmedia_codec_info* info) {
    return std::string(info->encoding_name.ptr, static_cast<std::size_t>(info->encoding_name.slen));
}

// A missing endpoint is refused. An iLBC mode of 25 is refused before the KW factory is
// registered, so its endpt stays null; a mode of 20 is accepted.
TEST(RegistrationTest, RefusesMissingEndpointAndUnknownIlbcMode) {
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(nullptr, nullptr), PJ_EINVAL);
    pj_caching_pool cp;
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool_init(&cp, nullptr, 0);
    pjmedia_endpt* endpt = nullptr;
    ASSERT_EQ(pjmedia_endpt_create(&cp.factory, nullptr, 1, &endpt), PJ_SUCCESS);
    pjmedia_audio_codec_config config{};
    config.ilbc.mode = 25;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(endpt, &config), PJ_EINVAL);
    EXPECT_EQ(codec_factory.endpt, nullptr);
    config.ilbc.mode = 20;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(endpt, &config), PJ_SUCCESS);
    pjmedia_endpt_destroy(endpt);
    pj_caching_pool_destroy(&cp);
    pj_shutdown();
}

// Runs without the fixture, so nothing has registered the factory. deinit still succeeds and
// leaves pool and endpt null.
TEST(RegistrationTest, DestroyOfAFactoryNeverInitialisedSucceeds) {
    ASSERT_EQ(codec_factory.endpt, nullptr);
    EXPECT_EQ(codec_factory_deinit(), PJ_SUCCESS);
    EXPECT_EQ(codec_factory.pool, nullptr);
    EXPECT_EQ(codec_factory.endpt, nullptr);
}

// The manager lists pjmedia's G.711 codecs first, then the ten codecs in enumeration order.
TEST_F(FactoryTest, ManagerOffersG711ThenTheTenCodecs) {
    // Room for 32 infos. The empty id matches every codec.
    std::array<const pjmedia_codec_info*, 32> infos{};
    unsigned count = static_cast<unsigned>(infos.size());
    pj_str_t all;
    ASSERT_EQ(
        pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&all, ""), &count, infos.data(), nullptr),
        PJ_SUCCESS);
    // Twelve found: pjmedia's two G.711 codecs plus the ten KW codecs.
    ASSERT_EQ(count, 12u);
    EXPECT_EQ(id_of(infos[0]), "PCMU");
    EXPECT_EQ(id_of(infos[1]), "PCMA");
    for (std::size_t i = 0; i < kOffered.size(); ++i) {
        EXPECT_EQ(id_of(infos[i + 2]), kOffered[i].encoding_name);
        EXPECT_EQ(infos[i + 2]->pt, kOffered[i].pt);
    }

    // The manager's lookup ignores case: both spellings find KWA48V6, payload type 104.
    for (const char* name : {"kwa48v6", "KWA48V6"}) {
        const pjmedia_codec_info* info = nullptr;
        unsigned one = 1;
        pj_str_t id;
        ASSERT_EQ(
            pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&id, name), &one, &info, nullptr),
            PJ_SUCCESS);
        EXPECT_EQ(info->pt, 104u) << name;
    }
}

// Capacity 0 writes nothing, 4 stops at four, and 10 or 12 give all ten. The entry just past count
// must still be zero from the initialiser.
TEST_F(FactoryTest, EnumInfoHonoursTheCapacity) {
    for (unsigned capacity : {0u, 4u, 10u, 12u}) {
        std::array<pjmedia_codec_info, 12> infos{};
        unsigned count = capacity;
        ASSERT_EQ(codec_factory.base.op->enum_info(&codec_factory.base, &count, infos.data()),
                  PJ_SUCCESS);
        EXPECT_EQ(count, std::min(capacity, 10u));
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(infos[i].pt, kOffered[i].pt);
            EXPECT_EQ(infos[i].channel_cnt, 1u);
        }
        // With capacity 12 this checks infos[10], which the ten entries do not reach.
        EXPECT_EQ(infos[count].pt, 0u) << "wrote past the capacity " << capacity;
    }
}

TEST_F(FactoryTest, TestAllocAcceptsOnlyTheServedPayloadTypes) {
    for (unsigned pt = 0; pt < 128; ++pt) {
        pjmedia_codec_info info{};
        info.pt = pt;
        // Payload types 0 and 8 (G.711) and the block 99 to 111, aliases included. Every other
        // type is refused with -1.
        const bool served = pt == 0 || pt == 8 || (pt >= 99 && pt <= 111);
        EXPECT_EQ(codec_factory.base.op->test_alloc(&codec_factory.base, &info), served ? 0 : -1)
            << pt;
    }
}

// default_attr reads the payload type's own row of the mode table.
TEST_F(FactoryTest, DefaultParametersComeFromThePayloadTypesGroup) {
    struct Case {
        unsigned pt;
        unsigned clock_rate;
        unsigned ptime;
        unsigned bps;
        unsigned frames_per_packet;
        unsigned vad;
    };
    // Every mode reports PLC on (a stream calls recover only then; KWE's is its own); KWE
    // leaves out frames itself and reports VAD off. One frame per packet keeps a 3D packet
    // within pjmedia's file ports' buffer.
    const Case cases[] = {
        {99, 8000, 40, 3000, 1, 0},    {100, 8000, 40, 2800, 1, 1},   {101, 8000, 32, 6000, 1, 1},
        {105, 16000, 32, 32250, 1, 1}, {106, 48000, 32, 64000, 1, 1}, {110, 48000, 32, 24000, 1, 1},
        {111, 48000, 32, 64000, 1, 1}, {107, 8000, 40, 3000, 1, 0},   {5, 8000, 10, 64000, 2, 1},
    };
    {
        for (const Case& c : cases) {
            // pt 107 gets KWEV6's figures and pt 5 gets two 10 ms frames at 64000 bit/s. The
            // manager lists neither, but default_attr answers both.
            const pjmedia_codec_param p = default_param(c.pt);
            EXPECT_EQ(p.info.clock_rate, c.clock_rate) << c.pt;
            EXPECT_EQ(p.info.frm_ptime, c.ptime) << c.pt;
            EXPECT_EQ(p.info.avg_bps, c.bps) << c.pt;
            EXPECT_EQ(p.info.max_bps, c.bps) << c.pt;
            EXPECT_EQ(p.info.pt, c.pt);
            EXPECT_EQ(p.info.channel_cnt, 1u);
            EXPECT_EQ(p.info.pcm_bits_per_sample, 16);
            EXPECT_EQ(p.setting.frm_per_pkt, c.frames_per_packet) << c.pt;
            EXPECT_EQ(p.setting.plc, 1u) << c.pt;
            EXPECT_EQ(p.setting.vad, c.vad) << c.pt;
        }
    }
}

// Every codec the manager offers can be looked up, queried, allocated, opened and closed, and
// carries the geometry of its own mode.
TEST_F(FactoryTest, TheTenCodecsOpen) {
    // The trailing slash limits the prefix match to this exact name. KWA48V6 alone would also
    // match KWA48V6HQ, KWA48V63D and KWA48V6HQ3D.
    for (const OfferedCodec& expected : kOffered) {
        SCOPED_TRACE(expected.encoding_name);
        const std::string id = std::string(expected.encoding_name) + "/";
        const pjmedia_codec_info* info = nullptr;
        unsigned one = 1;
        pj_str_t str;
        ASSERT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr_, pj_cstr(&str, id.c_str()), &one, &info,
                                                      nullptr),
                  PJ_SUCCESS);
        EXPECT_EQ(info->pt, expected.pt);
        pjmedia_codec_param param{};
        ASSERT_EQ(pjmedia_codec_mgr_get_default_param(mgr_, info, &param), PJ_SUCCESS);
        EXPECT_EQ(param.info.clock_rate, expected.clock_rate);

        pjmedia_codec* codec = nullptr;
        ASSERT_EQ(pjmedia_codec_mgr_alloc_codec(mgr_, info, &codec), PJ_SUCCESS);
        // The mode's clock rate and bit rate are in the private parameters from allocation, before
        // open.
        EXPECT_EQ(private_of(codec).params.clock_rate, expected.clock_rate);
        EXPECT_EQ(private_of(codec).params.bit_rate, static_cast<int>(param.info.avg_bps));
        ASSERT_EQ(pjmedia_codec_init(codec, nullptr), PJ_SUCCESS);
        // Open creates the encoder and decoder, and close frees both, so a closed codec holds
        // neither.
        ASSERT_EQ(pjmedia_codec_open(codec, &param), PJ_SUCCESS);
        EXPECT_NE(private_of(codec).encoder, nullptr);
        EXPECT_NE(private_of(codec).decoder, nullptr);
        EXPECT_EQ(pjmedia_codec_close(codec), PJ_SUCCESS);
        EXPECT_EQ(private_of(codec).encoder, nullptr);
        EXPECT_EQ(private_of(codec).decoder, nullptr);
        EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr_, codec), PJ_SUCCESS);
    }
}

// A 3D codec opens only with a usable response file, and says what is wrong with it: the same
// statuses as pjmedia's WAV functions give, and a log line that names the file (with the
// directory a relative name is looked up in) and the fault.
TEST_F(FactoryTest, ThreeDimensionalOpenNamesWhatIsWrongWithTheResponse) {
    // An impulse response cut to one channel, which the codec does not support.
    WavBytes mono = impulse_hrir(64);
    mono.channels = 1;
    // A response with no samples, and a LIST chunk ahead of its data chunk.
    WavBytes empty = impulse_hrir(0);
    empty.chunks_before_data = {{"LIST", {'I', 'N', 'F', 'O'}}};
    struct Case {
        const char* name;
        std::function<void()> make;
        pj_status_t status;
        const char* reason;
    };
    // Each case makes hrir.wav wrong in one way. It gives the status open must return and the text
    // the log must contain.
    const Case cases[] = {
        {"missing", [] { std::filesystem::remove("hrir.wav"); }, PJ_ENOTFOUND, "not found"},
        {"not a WAV file", [] { write_bytes("hrir.wav", std::vector<uint8_t>(100, 'x')); },
         PJMEDIA_ENOTVALIDWAVE, "not a valid WAV file"},
        {"mono", [&] { write_bytes("hrir.wav", mono.bytes()); }, PJMEDIA_EWAVEUNSUPP,
         kw_strerror(KW_ERR_HRIR_UNSUPPORTED)},
        {"no samples", [&] { write_bytes("hrir.wav", empty.bytes()); }, PJMEDIA_EWAVETOOSHORT,
         kw_strerror(KW_ERR_HRIR_EMPTY)},
        {"a directory",
         [] {
             // A directory under the file's name fails with the operating system's EISDIR, wrapped
             // as a pjlib status.
             std::filesystem::remove("hrir.wav");
             std::filesystem::create_directory("hrir.wav");
         },
         PJ_STATUS_FROM_OS(EISDIR), kw_strerror(KW_ERR_HRIR_UNREADABLE)},
    };
    // The log gives the relative name and the directory it was looked up in, here the current one.
    const std::string where = "hrir.wav (in " + std::filesystem::current_path().string() + ")";
    // Installed once for all cases. take empties it after each open, so each check sees only that
    // open's lines.
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // Both 3D payload types, since each reads the response on open.
        for (auto [pt, name] : {std::pair{110u, "KWA48V63D"}, {111u, "KWA48V6HQ3D"}}) {
            pj_status_t status = PJ_SUCCESS;
            // open hands back the codec even when opening fails; the failure leaves it with
            // neither encoder nor decoder.
            pjmedia_codec* codec = open(pt, 1, &status);
            EXPECT_EQ(status, c.status) << pt;
            EXPECT_EQ(private_of(codec).encoder, nullptr);
            EXPECT_EQ(private_of(codec).decoder, nullptr);
            const std::string said = log.take();
            EXPECT_NE(said.find(std::string(name) + " cannot open: response file " + where),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find(c.reason), std::string::npos) << said;
            // Released without close, since the open did not succeed.
            pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
        }
    }
}

// The configuration chooses the modes the manager lists, their priorities and the response
// file; the 3D modes stay listed but disabled while their response cannot be read.
TEST_F(FactoryTest, ConfigurationChoosesModesPrioritiesAndTheResponse) {
    // Before any set_config the factory reports hrir.wav, with every mode enabled at the normal
    // priority.
    pjmedia_codec_qelm_config config{};
    ASSERT_EQ(pjmedia_codec_qelm_get_config(&config), PJ_SUCCESS);
    EXPECT_EQ(std::string(config.hrir_path.ptr, static_cast<std::size_t>(config.hrir_path.slen)),
              "hrir.wav");
    for (const auto& mode : config.mode) {
        EXPECT_EQ(mode.enabled, PJ_TRUE);
        EXPECT_EQ(mode.priority, PJMEDIA_CODEC_PRIO_NORMAL);
    }
    // hrir.wav is in the current directory (SetUp): every mode at the normal priority.
    EXPECT_EQ(priority_of("KWA48V63D/"), PJMEDIA_CODEC_PRIO_NORMAL);
    EXPECT_EQ(priority_of("KWA48V6HQ3D/"), PJMEDIA_CODEC_PRIO_NORMAL);

    // A response elsewhere that does not exist yet, KWEV6 left out, KWA16V6 first.
    std::filesystem::create_directory("responses");
    const std::string elsewhere = (scratch_->path() / "responses" / "head.wav").string();
    config.hrir_path = pj_str(const_cast<char*>(elsewhere.c_str()));
    config.mode[KW_MODE_KWEV6].enabled = PJ_FALSE;
    config.mode[KW_MODE_KWA16V6].priority = 200;
    ASSERT_EQ(pjmedia_codec_qelm_set_config(&config), PJ_SUCCESS);
    // A disabled mode drops out of the manager's list entirely. The 3D modes below stay listed, at
    // PJMEDIA_CODEC_PRIO_DISABLED.
    EXPECT_EQ(priority_of("KWEV6/"), -1);
    EXPECT_EQ(priority_of("KWA16V6/"), 200);
    EXPECT_EQ(priority_of("KWA8V6/"), PJMEDIA_CODEC_PRIO_NORMAL);
    EXPECT_EQ(priority_of("KWA48V63D/"), PJMEDIA_CODEC_PRIO_DISABLED);
    EXPECT_EQ(priority_of("KWA48V6HQ3D/"), PJMEDIA_CODEC_PRIO_DISABLED);
    // With KWEV6 disabled the factory itself refuses an offer for it, so test_alloc cannot bring
    // it back.
    pjmedia_codec_info kwe{};
    kwe.pt = 99;
    kwe.encoding_name = pj_str(const_cast<char*>("KWEV6"));
    kwe.clock_rate = 8000;
    EXPECT_NE(codec_factory.base.op->test_alloc(&codec_factory.base, &kwe), PJ_SUCCESS);

    // Once the response is there, setting the configuration again enables the 3D modes, which
    // open with it although the current directory has none.
    write_impulse_hrir(elsewhere, 64);
    // The current directory loses its hrir.wav, so the 3D open below can only have used the
    // configured path.
    std::filesystem::remove("hrir.wav");
    // Setting the same configuration again checks the response anew and re-enables the 3D modes.
    ASSERT_EQ(pjmedia_codec_qelm_set_config(&config), PJ_SUCCESS);
    EXPECT_EQ(priority_of("KWA48V63D/"), PJMEDIA_CODEC_PRIO_NORMAL);
    pj_status_t status = PJ_EINVAL;
    pjmedia_codec* codec = open(111, 1, &status);
    EXPECT_EQ(status, PJ_SUCCESS);
    pjmedia_codec_close(codec);
    pjmedia_codec_mgr_dealloc_codec(mgr_, codec);

    // A new registration keeps the configuration; without the response the 3D modes are
    // registered disabled.
    std::filesystem::remove(elsewhere);
    // deinit and init keep the configuration. KWEV6 stays out, KWA16V6 stays at 200, and the
    // missing response registers the 3D modes disabled.
    ASSERT_EQ(pjmedia_codec_qelm_deinit(), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_codec_qelm_init(endpt_), PJ_SUCCESS);
    EXPECT_EQ(priority_of("KWEV6/"), -1);
    EXPECT_EQ(priority_of("KWA16V6/"), 200);
    EXPECT_EQ(priority_of("KWA48V6HQ3D/"), PJMEDIA_CODEC_PRIO_DISABLED);
}

// A refused configuration changes nothing.
TEST_F(FactoryTest, ConfigurationRefusesWhatItCannotKeep) {
    EXPECT_EQ(pjmedia_codec_qelm_get_config(nullptr), PJ_EINVAL);
    EXPECT_EQ(pjmedia_codec_qelm_set_config(nullptr), PJ_EINVAL);
    // KWA8V6 is disabled so that a refused call that still applied part of the configuration would
    // show in the checks after the loop.
    pjmedia_codec_qelm_config config = default_config();
    config.mode[KW_MODE_KWA8V6].enabled = PJ_FALSE;
    // A path of exactly PJMEDIA_CODEC_QELM_MAX_PATH characters is already refused as too long.
    const std::string too_long(PJMEDIA_CODEC_QELM_MAX_PATH, 'a');
    // The cases below are each refused as invalid: a NUL inside the length, a null pointer with a
    // length, and a negative length.
    const char with_nul[] = {'a', '\0', 'b'};
    struct Case {
        pj_str_t path;
        pj_status_t status;
    };
    const Case cases[] = {
        {pj_str(const_cast<char*>(too_long.c_str())), PJ_ENAMETOOLONG},
        {{const_cast<char*>(with_nul), 3}, PJ_EINVAL},
        {{nullptr, 4}, PJ_EINVAL},
        {{const_cast<char*>("x"), -1}, PJ_EINVAL},
    };
    for (const Case& c : cases) {
        config.hrir_path = c.path;
        EXPECT_EQ(pjmedia_codec_qelm_set_config(&config), c.status);
    }
    // After four refusals the path is still hrir.wav, and KWA8V6 is still enabled and listed.
    pjmedia_codec_qelm_config kept{};
    ASSERT_EQ(pjmedia_codec_qelm_get_config(&kept), PJ_SUCCESS);
    EXPECT_EQ(pj_strcmp2(&kept.hrir_path, "hrir.wav"), 0);
    EXPECT_EQ(kept.mode[KW_MODE_KWA8V6].enabled, PJ_TRUE);
    EXPECT_EQ(priority_of("KWA8V6/"), PJMEDIA_CODEC_PRIO_NORMAL);
}

TEST_F(FactoryTest, AliasPayloadTypesRunTheirTwinsMode) {
    // 107 and 109 run KWEV6 with 15-byte frames and 108 runs KWAV6 with 14-byte frames, all of 320
    // samples, none as G.711.
    for (auto [pt, mode, bytes] : {std::array{107, int{KW_MODE_KWEV6}, 15},
                                   {109, int{KW_MODE_KWEV6}, 15},
                                   {108, int{KW_MODE_KWAV6}, 14}}) {
        pjmedia_codec* codec = alloc(static_cast<unsigned>(pt));
        EXPECT_FALSE(private_of(codec).g711) << pt;
        EXPECT_EQ(private_of(codec).mode, mode) << pt;
        EXPECT_EQ(private_of(codec).params.bytes_per_frame, bytes) << pt;
        EXPECT_EQ(private_of(codec).params.samples_per_frame, 320) << pt;
        pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
    }
}

// A recycled codec object gets a PLC for the frame size of its new mode.
TEST_F(FactoryTest, RecycledCodecsAreRefittedToTheirNewMode) {
    // KWA16V6 with 73-byte frames, released to the factory's free list.
    pjmedia_codec* first = alloc(102);
    EXPECT_EQ(private_of(first).params.bytes_per_frame, 73);
    pjmedia_codec_mgr_dealloc_codec(mgr_, first);

    pjmedia_codec* second = alloc(105);
    // The next allocation takes the same object back, now with KWA16V6HQ's 129-byte frames.
    EXPECT_EQ(second, first);
    EXPECT_EQ(private_of(second).params.bytes_per_frame, 129);
    pjmedia_codec_mgr_dealloc_codec(mgr_, second);

    pjmedia_codec* third = alloc(101);
    EXPECT_EQ(third, first);
    // KWA8V6 has 256-sample frames, and the PLC is sized to them, not to an earlier mode's.
    EXPECT_EQ(private_of(third).params.samples_per_frame, 256);
    EXPECT_EQ(private_of(third).plc_samples, 256);

    // The recycled PLC must hand back exactly one frame of the new size.
    pj_status_t status;
    pjmedia_codec_mgr_dealloc_codec(mgr_, third);
    pjmedia_codec* codec = open(101, 1, &status);
    ASSERT_EQ(status, PJ_SUCCESS);
    // 0x5A5A fills past the frame, so a write beyond 256 samples would show at pcm[256].
    std::vector<int16_t> pcm(1024, 0x5A5A);
    pjmedia_frame out{};
    out.buf = pcm.data();
    // 512 bytes is 256 samples, exactly one frame.
    ASSERT_EQ(pjmedia_codec_recover(codec, 512, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 512u);
    EXPECT_EQ(pcm[256], 0x5A5A);
}

// What the manager's codec of a payload type makes of an input, frame by frame, as the test
// program drives it: every coded frame and every decoded (or, for KWE, concealed) sample.
struct StreamOutput {
    std::vector<uint8_t> coded;
    std::vector<int16_t> decoded;
    bool operator==(const StreamOutput&) const = default;
};

class Stream {
  public:
    Stream(pjmedia_codec* codec, const CodecPrivate& priv) : codec_(codec), priv_(priv) {}
    // Each frame is encoded into a 512-byte buffer and decoded back. An encode of zero bytes means
    // the frame was left out.
    void run_frame(std::span<const int16_t> input, StreamOutput& output) {
        pjmedia_frame in{};
        in.type = PJMEDIA_FRAME_TYPE_AUDIO;
        in.buf = const_cast<int16_t*>(input.data());
        in.size = input.size() * 2;
        std::array<uint8_t, 512> bits{};
        pjmedia_frame coded{};
        coded.buf = bits.data();
        ASSERT_EQ(pjmedia_codec_encode(codec_, &in, bits.size(), &coded), PJ_SUCCESS);
        std::vector<int16_t> pcm(input.size(), 0);
        pjmedia_frame out{};
        out.buf = pcm.data();
        // A left-out KWE frame is concealed by recover, as its receiver would do. For the other
        // codecs the frame's PCM stays zero.
        if (coded.size == 0) {
            if (!priv_.g711 && priv_.mode == KW_MODE_KWEV6) {
                ASSERT_EQ(pjmedia_codec_recover(codec_, pcm.size() * 2, &out), PJ_SUCCESS);
            }
        } else {
            ASSERT_EQ(pjmedia_codec_decode(codec_, &coded, pcm.size() * 2, &out), PJ_SUCCESS);
        }
        // Decoded samples are appended for every frame, left out or not, so output.decoded grows
        // by one frame per call.
        output.coded.insert(output.coded.end(), bits.begin(), bits.begin() + coded.size);
        output.decoded.insert(output.decoded.end(), pcm.begin(), pcm.end());
    }

  private:
    pjmedia_codec* codec_;
    const CodecPrivate& priv_;
};

std::vector<int16_t> chirp(std::size_t samples, unsigned rate) {
    std::vector<int16_t> pcm(samples);
    // Phase is accumulated, so the sweep stays continuous as the frequency rises.
    double phase = 0.0;
    for (std::size_t n = 0; n < samples; ++n) {
        // A linear sweep from 200 Hz at the first sample to just under 3200 Hz at the last.
        const double frequency = 200.0 + 3000.0 * static_cast<double>(n) / samples;
        phase += 2.0 * 3.141592653589793 * frequency / rate;
        // rate/4 samples is a quarter second, and every third quarter is silent. At 8000 Hz, n
        // from 4000 to 5999 falls in quarter 2 and is zero.
        const double envelope = (n / (rate / 4)) % 3 == 2 ? 0.0 : 9000.0; // pauses for KWE
        pcm[n] = static_cast<int16_t>(envelope * std::sin(phase));
    }
    return pcm;
}

// Frames per stream. The 96000-sample inputs cover 40 frames of a 32 ms mode at 48 kHz (40 × 1536
// = 61440).
constexpr int kStreamFrames = 40;

// A codec of the payload type from the manager, opened, run over the input and released.
StreamOutput run_stream(pjmedia_codec_mgr* mgr, unsigned pt, std::span<const int16_t> input) {
    pjmedia_codec_info info{};
    info.type = PJMEDIA_TYPE_AUDIO;
    info.pt = pt;
    pjmedia_codec* codec = nullptr;
    StreamOutput output;
    // A failed allocation returns an empty output, which the later comparison then catches.
    if (pjmedia_codec_mgr_alloc_codec(mgr, &info, &codec) != PJ_SUCCESS) return output;
    pjmedia_codec_param param{};
    // Default parameters come straight from the factory, with the PLC as default_attr sets it.
    codec_factory.base.op->default_attr(&codec_factory.base, &info, &param);
    EXPECT_EQ(pjmedia_codec_open(codec, &param), PJ_SUCCESS);
    // The frame size is the codec's own, so the input is cut to match its mode.
    const std::size_t spf = static_cast<std::size_t>(private_of(codec).params.samples_per_frame);
    Stream stream(codec, private_of(codec));
    for (int f = 0; f < kStreamFrames; ++f)
        stream.run_frame(input.subspan(f * spf, spf), output);
    pjmedia_codec_close(codec);
    pjmedia_codec_mgr_dealloc_codec(mgr, codec);
    return output;
}

// Two streams of different modes, and two of the same mode, driven in turn: each gives exactly
// the output of the same stream run alone.
TEST_F(FactoryTest, InterleavedStreamsGiveTheOutputOfSoloRuns) {
    // Pairs of two different modes, one mode twice (102 with 102), and a 3D mode beside KWE.
    for (auto [pt_a, pt_b] : {std::array{104u, 102u}, {99u, 101u}, {102u, 102u}, {110u, 99u}}) {
        SCOPED_TRACE(std::to_string(pt_a) + " with " + std::to_string(pt_b));
        const auto rate_a = default_param(pt_a).info.clock_rate;
        const auto rate_b = default_param(pt_b).info.clock_rate;
        const auto input_a = chirp(48000 * 2, rate_a);
        auto input_b = chirp(48000 * 2, rate_b);
        // Reversed so two streams of the same mode get different input; any state shared between
        // them would then change the output.
        std::reverse(input_b.begin(), input_b.end());
        // The solo runs go first, and their codec objects return to the free list before the
        // interleaved codecs are allocated.
        const StreamOutput expected_a = run_stream(mgr_, pt_a, input_a);
        const StreamOutput expected_b = run_stream(mgr_, pt_b, input_b);

        pjmedia_codec* a = open(pt_a, 1);
        pjmedia_codec* b = open(pt_b, 1);
        const std::size_t spf_a = static_cast<std::size_t>(private_of(a).params.samples_per_frame);
        const std::size_t spf_b = static_cast<std::size_t>(private_of(b).params.samples_per_frame);
        Stream stream_a(a, private_of(a));
        Stream stream_b(b, private_of(b));
        StreamOutput out_a, out_b;
        for (int f = 0; f < kStreamFrames; ++f) {
            // Frames alternate between the two codecs, one from each per step.
            stream_a.run_frame(std::span(input_a).subspan(f * spf_a, spf_a), out_a);
            stream_b.run_frame(std::span(input_b).subspan(f * spf_b, spf_b), out_b);
        }
        EXPECT_TRUE(out_a == expected_a);
        EXPECT_TRUE(out_b == expected_b);
        // Guards against the comparison passing on two empty outputs.
        EXPECT_FALSE(expected_a.coded.empty());
        pjmedia_codec_mgr_dealloc_codec(mgr_, a);
        pjmedia_codec_mgr_dealloc_codec(mgr_, b);
    }
}

// Calls on two threads, each allocating, running and releasing codecs through the manager at
// the same time: each stream gives its solo output (and ThreadSanitizer sees no race).
TEST_F(FactoryTest, CodecsOnTwoThreadsGiveTheOutputOfSoloRuns) {
    // Each thread runs three streams one after another. 104 is in both plans, so both threads may
    // run the same mode at once.
    const std::array<std::array<unsigned, 3>, 2> plans = {{{104u, 99u, 110u}, {102u, 101u, 104u}}};
    std::array<std::vector<std::vector<int16_t>>, 2> inputs;
    std::array<std::vector<StreamOutput>, 2> expected;
    for (std::size_t t = 0; t < plans.size(); ++t) {
        for (unsigned pt : plans[t]) {
            // Inputs and expected outputs are made on this thread, one stream at a time, before
            // any worker starts.
            inputs[t].push_back(chirp(48000 * 2, default_param(pt).info.clock_rate));
            expected[t].push_back(run_stream(mgr_, pt, inputs[t].back()));
        }
    }
    std::array<std::vector<StreamOutput>, 2> got;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < plans.size(); ++t) {
        // t is captured by value and the arrays by reference; each thread writes only its own
        // got[t].
        threads.emplace_back([&, t] {
            // pjlib serves only threads it knows, as every application's own threads must be.
            pj_thread_desc descriptor{};
            pj_thread_t* self = nullptr;
            ASSERT_EQ(pj_thread_register("stream", descriptor, &self), PJ_SUCCESS);
            for (std::size_t k = 0; k < plans[t].size(); ++k)
                got[t].push_back(run_stream(mgr_, plans[t][k], inputs[t][k]));
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < plans.size(); ++t) {
        // A failed ASSERT inside a worker only ends that lambda, so the counts here show whether
        // every stream ran.
        ASSERT_EQ(got[t].size(), expected[t].size());
        for (std::size_t k = 0; k < got[t].size(); ++k)
            EXPECT_TRUE(got[t][k] == expected[t][k]) << "thread " << t << " stream " << k;
    }
}

// A second release of the same codec is refused with PJ_EINVALIDOP, and the free list still holds
// one entry, not two.
TEST_F(FactoryTest, ReleasingTwiceIsRefusedAndKeepsTheFreeList) {
    pjmedia_codec* codec = alloc(100);
    EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr_, codec), PJ_SUCCESS);
    EXPECT_EQ(pj_list_size(&codec_factory.codec_list), 1u);
    EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr_, codec), PJ_EINVALIDOP);
    EXPECT_EQ(pj_list_size(&codec_factory.codec_list), 1u);

    // A factory other than this one is refused both on release and on allocation.
    pjmedia_codec_factory other{};
    EXPECT_EQ(codec_factory.base.op->dealloc_codec(&other, codec), PJ_EINVAL);
    pjmedia_codec* out = nullptr;
    pjmedia_codec_info info{};
    info.pt = 100;
    EXPECT_EQ(codec_factory.base.op->alloc_codec(&other, &info, &out), PJ_EINVAL);
}

TEST_F(FactoryTest, ParseCutsKwePacketsIntoFrames) {
    pjmedia_codec* codec = alloc(99);
    std::array<uint8_t, 32> packet{};
    std::array<pjmedia_frame, 4> frames{};
    pj_timestamp ts;
    ts.u64 = 1000;

    // A one-byte payload is a single frame of one byte, starting at the packet, with the timestamp
    // unchanged.
    unsigned count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 1, &ts, &count, frames.data()), PJ_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(frames[0].size, 1u);
    EXPECT_EQ(frames[0].buf, packet.data());
    EXPECT_EQ(frames[0].timestamp.u64, 1000u);

    // With room for no frames, nothing is returned.
    count = 0;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 1, &ts, &count, frames.data()), PJ_SUCCESS);
    EXPECT_EQ(count, 0u);

    // 14 bytes is neither a one-byte frame nor a whole 15-byte frame, so no frame is returned.
    count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 14, &ts, &count, frames.data()),
              PJ_SUCCESS);
    EXPECT_EQ(count, 0u);

    // 31 bytes give two 15-byte frames. The second starts at byte 15 with a timestamp 320 samples
    // on (1000 + 320 = 1320), and the last byte yields no frame.
    count = 4;
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 31, &ts, &count, frames.data()),
              PJ_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(frames[1].buf, packet.data() + 15);
    EXPECT_EQ(frames[1].size, 15u);
    EXPECT_EQ(frames[1].timestamp.u64, 1320u);

    // A missing timestamp is refused.
    EXPECT_EQ(pjmedia_codec_parse(codec, packet.data(), 30, nullptr, &count, frames.data()),
              PJ_EINVAL);
    pjmedia_codec_mgr_dealloc_codec(mgr_, codec);

    // In a KWA group a single byte is no frame.
    codec = alloc(100);
    count = 4;
    // Here 1 byte yields no frame: KWA has no one-byte frame.
    ASSERT_EQ(pjmedia_codec_parse(codec, packet.data(), 1, &ts, &count, frames.data()), PJ_SUCCESS);
    EXPECT_EQ(count, 0u);
}

TEST_F(FactoryTest, RecoverFollowsThePlcSettingAndModifyKeepsThePayloadType) {
    // Opened with PLC off, so recover is refused.
    pjmedia_codec* codec = open(101, 0);
    std::vector<int16_t> pcm(1024, 7);
    pjmedia_frame out{};
    out.buf = pcm.data();
    out.type = PJMEDIA_FRAME_TYPE_NONE;
    EXPECT_EQ(pjmedia_codec_recover(codec, 2048, &out), PJ_EINVALIDOP);

    // A modify to another payload type is refused, and the PLC stays off although the refused
    // parameters asked for it.
    pjmedia_codec_param other = param_;
    other.info.pt = 102;
    other.setting.plc = 1;
    EXPECT_EQ(pjmedia_codec_modify(codec, &other), PJMEDIA_EINVALIDPT);
    EXPECT_EQ(pjmedia_codec_recover(codec, 2048, &out), PJ_EINVALIDOP);

    param_.setting.plc = 1;
    // The same payload type with PLC on is accepted, and recover then works.
    ASSERT_EQ(pjmedia_codec_modify(codec, &param_), PJ_SUCCESS);
    // 511 bytes is one short of the 256-sample frame.
    EXPECT_EQ(pjmedia_codec_recover(codec, 511, &out), PJMEDIA_CODEC_EPCMTOOSHORT);
    ASSERT_EQ(pjmedia_codec_recover(codec, 2048, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 512u);
    // The frame type is left as the caller set it.
    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_NONE);
    EXPECT_EQ(pcm[255], 0) << "concealment after silence is silence";
    EXPECT_EQ(pcm[256], 7) << "wrote past one frame";
}

// KWE conceals with its own decoder: its PLC stays off whatever the parameters ask.
TEST_F(FactoryTest, KweRecoverUsesItsDecoderAndChecksTheBuffer) {
    // An unopened KWE codec refuses recover, reports size 0 and leaves the buffer as it was.
    pjmedia_codec* unopened = alloc(99);
    std::vector<int16_t> pcm(640, 7);
    pjmedia_frame out{};
    out.buf = pcm.data();
    EXPECT_EQ(pjmedia_codec_recover(unopened, 1280, &out), PJ_EINVALIDOP);
    EXPECT_EQ(out.size, 0u);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t s) { return s == 7; }));

    pjmedia_codec* codec = open(99, 1);
    // open asked for PLC (plc = 1), but KWE keeps it off.
    EXPECT_FALSE(private_of(codec).plc_enabled);
    // 639 bytes is one short of a 320-sample frame.
    EXPECT_EQ(pjmedia_codec_recover(codec, 639, &out), PJMEDIA_CODEC_EPCMTOOSHORT);
    ASSERT_EQ(pjmedia_codec_recover(codec, 1280, &out), PJ_SUCCESS);
    EXPECT_EQ(out.size, 640u);
    EXPECT_EQ(pcm[320], 7) << "wrote past one frame";
}

TEST_F(FactoryTest, FrameOperationsCheckTheCallersBuffers) {
    for (unsigned pt : {99u, 101u}) {
        SCOPED_TRACE(pt);
        pjmedia_codec* codec = open(pt, 1);
        const ModeParams& mode_params = private_of(codec).params;
        std::vector<int16_t> pcm(640, 0);
        std::vector<uint8_t> bits(64, 0);
        pjmedia_frame in{};
        in.type = PJMEDIA_FRAME_TYPE_AUDIO;
        in.buf = pcm.data();
        in.size = static_cast<pj_size_t>(mode_params.samples_per_frame) * 2;
        pjmedia_frame out{};
        out.buf = bits.data();
        const auto frame_bytes = static_cast<unsigned>(mode_params.bytes_per_frame);
        // An output buffer one byte short of a frame is refused.
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, frame_bytes - 1, &out),
                  PJMEDIA_CODEC_EFRMTOOSHORT);
        // One sample short of a frame; the input is refused as too short.
        in.size -= 2;
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, 64, &out), PJMEDIA_CODEC_EPCMTOOSHORT);

        pjmedia_frame coded{};
        coded.type = PJMEDIA_FRAME_TYPE_AUDIO;
        coded.buf = bits.data();
        coded.size = frame_bytes;
        pjmedia_frame decoded{};
        decoded.buf = pcm.data();
        const unsigned pcm_bytes = static_cast<unsigned>(mode_params.samples_per_frame) * 2;
        // A PCM buffer one byte short of a decoded frame is refused.
        EXPECT_EQ(pjmedia_codec_decode(codec, &coded, pcm_bytes - 1, &decoded),
                  PJMEDIA_CODEC_EPCMTOOSHORT);
        pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
    }
}

// Group 0 is G.711 coded by this factory itself (pjmedia's factory takes payload types 0 and 8
// first through the manager, so the factory's own operations are called here directly).
TEST_F(FactoryTest, GroupZeroConvertsG711) {
    for (unsigned pt : {0u, 8u}) {
        SCOPED_TRACE(pt);
        pjmedia_codec_info info{};
        info.pt = pt;
        pjmedia_codec* codec = nullptr;
        // Allocated through the factory's own operation, since the manager gives payload types 0
        // and 8 to pjmedia's factory.
        ASSERT_EQ(codec_factory.base.op->alloc_codec(&codec_factory.base, &info, &codec),
                  PJ_SUCCESS);
        EXPECT_TRUE(private_of(codec).g711);
        pjmedia_codec_param param = default_param(pt);
        param.setting.plc = 0;
        ASSERT_EQ(pjmedia_codec_open(codec, &param), PJ_SUCCESS);

        std::array<int16_t, 80> pcm{};
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // A ramp from -28000 (i = 0) to 27300 (i = 79) in steps of 700, passing through 0 at i
            // = 40.
            pcm[i] = static_cast<int16_t>((static_cast<int>(i) - 40) * 700);
        }
        std::array<uint8_t, 80> codes{};
        pjmedia_frame in{};
        in.buf = pcm.data();
        in.size = 160;
        in.timestamp.u64 = 77;
        pjmedia_frame out{};
        out.buf = codes.data();
        // 80 samples need 80 code bytes, so a capacity of 79 is refused.
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, 79, &out), PJMEDIA_CODEC_EFRMTOOSHORT);
        ASSERT_EQ(pjmedia_codec_encode(codec, &in, 80, &out), PJ_SUCCESS);
        EXPECT_EQ(out.size, 80u);
        // The output keeps the input's timestamp.
        EXPECT_EQ(out.timestamp.u64, 77u);
        // The sample at i = 40 is 0 and must code to the same byte pjmedia's own converter gives.
        EXPECT_EQ(codes[40], pt == 0 ? pjmedia_linear2ulaw(0) : pjmedia_linear2alaw(0));

        std::array<int16_t, 80> back{};
        pjmedia_frame decoded{};
        decoded.buf = back.data();
        // A 79-byte input is shorter than an 80-sample frame and is refused.
        out.size = 79;
        EXPECT_EQ(pjmedia_codec_decode(codec, &out, 160, &decoded), PJMEDIA_CODEC_EFRMINLEN);
        out.size = 80;
        ASSERT_EQ(pjmedia_codec_decode(codec, &out, 160, &decoded), PJ_SUCCESS);
        EXPECT_EQ(decoded.size, 160u);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // G.711's error grows with level, so the bound is |x|/32 + 24: 875 + 24 = 899 for
            // -28000, and 24 for 0.
            EXPECT_LE(std::abs(back[i] - pcm[i]), std::abs(pcm[i]) / 32 + 24) << i;
        }

        // Reopened with payload type 5, which is not G.711, so encode then refuses it.
        param.info.pt = 5;
        pjmedia_codec_open(codec, &param);
        EXPECT_EQ(pjmedia_codec_encode(codec, &in, 80, &out), PJMEDIA_EINVALIDPT);
        // Released through the factory's operation, as it was allocated.
        codec_factory.base.op->dealloc_codec(&codec_factory.base, codec);
    }
}

// The frame operations of a KWE and a KWA codec allocate nothing.
TEST_F(FactoryTest, FrameOperationsAllocateNothing) {
    if (!AllocationCounter::available()) GTEST_SKIP() << "allocation counting unavailable";
    for (unsigned pt : {99u, 101u}) {
        SCOPED_TRACE(pt);
        pjmedia_codec* codec = open(pt, 1);
        const ModeParams& mode_params = private_of(codec).params;
        std::vector<int16_t> pcm(640);
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>((i % 40) * 300);
        std::vector<uint8_t> bits(64, 0);
        std::array<pjmedia_frame, 4> frames{};
        pj_timestamp ts;
        ts.u64 = 0;
        // Counting starts after the codec is open and the buffers exist, so only the per-frame
        // calls are measured.
        AllocationCounter counter;
        for (int n = 0; n < 8; ++n) {
            pjmedia_frame in{};
            in.type = PJMEDIA_FRAME_TYPE_AUDIO;
            in.buf = pcm.data();
            in.size = static_cast<pj_size_t>(mode_params.samples_per_frame) * 2;
            pjmedia_frame coded{};
            coded.buf = bits.data();
            pjmedia_codec_encode(codec, &in, 64, &coded);
            unsigned count = 4;
            pjmedia_codec_parse(codec, bits.data(),
                                static_cast<pj_size_t>(mode_params.bytes_per_frame), &ts, &count,
                                frames.data());
            pjmedia_frame out{};
            out.buf = pcm.data();
            pjmedia_codec_decode(codec, &frames[0], 1280, &out);
            pjmedia_codec_recover(codec, 1280, &out);
        }
        EXPECT_EQ(counter.count(), 0u);
        pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
    }
}

} // namespace

namespace {

// A pjmedia stream hands encode every frame of a packet in one block: the payload is the frames
// coded one at a time, end to end (a silent frame among sound as a frame of zero bytes; a block
// of silent frames sends nothing), and parse gives them back with their timestamps. KWE, whose
// frames carry no length, refuses more than one frame per packet.
TEST_F(FactoryTest, BlocksOfFramesCodeIntoOnePayloadThatParsesBackIntoTheFrames) {
    // Four KWA codecs, including the 3D 110, each at two and then three frames per packet.
    for (unsigned pt : {101u, 102u, 105u, 110u}) {
        for (unsigned frames : {2u, 3u}) {
            SCOPED_TRACE(std::to_string(pt) + ", " + std::to_string(frames) + " frames");
            const std::vector<int16_t> input = chirp(48000 * 2, default_param(pt).info.clock_rate);
            // single codes the same input one frame per packet, as the reference for each block.
            pjmedia_codec* single = open(pt, 1);
            pjmedia_codec* codec = alloc(pt);
            param_ = default_param(pt);
            param_.setting.frm_per_pkt = static_cast<pj_uint8_t>(frames);
            ASSERT_EQ(pjmedia_codec_open(codec, &param_), PJ_SUCCESS);
            const std::size_t spf = private_of(codec).params.samples_per_frame;
            const std::size_t bytes = private_of(codec).params.bytes_per_frame;
            bool mixed_block_seen = false;
            for (std::size_t f = 0; f + frames <= 40; f += frames) {
                // The frames coded one at a time, as the payload should hold them.
                std::vector<uint8_t> expected;
                bool any_sent = false, any_silent = false;
                for (unsigned k = 0; k < frames; ++k) {
                    pjmedia_frame in{};
                    in.type = PJMEDIA_FRAME_TYPE_AUDIO;
                    in.buf = const_cast<int16_t*>(input.data() + (f + k) * spf);
                    in.size = spf * 2;
                    std::array<uint8_t, 512> one{};
                    pjmedia_frame out{};
                    out.buf = one.data();
                    ASSERT_EQ(pjmedia_codec_encode(single, &in, one.size(), &out), PJ_SUCCESS);
                    any_sent = any_sent || out.size > 0;
                    any_silent = any_silent || out.size == 0;
                    // Each frame takes bytes bytes of the expected payload; a left-out frame is
                    // all zeros, since one starts zeroed. The block thus keeps a fixed stride per
                    // frame.
                    expected.insert(expected.end(), one.begin(), one.begin() + bytes);
                }
                // A block where every frame was left out has no payload at all.
                if (!any_sent) expected.clear();
                // Set once a block holds both sent and left-out frames. The chirp's pauses must
                // produce one, or the mixed case would go untested.
                mixed_block_seen = mixed_block_seen || (any_sent && any_silent);

                pjmedia_frame in{};
                in.type = PJMEDIA_FRAME_TYPE_AUDIO;
                in.buf = const_cast<int16_t*>(input.data() + f * spf);
                in.size = frames * spf * 2;
                // Timestamps are in samples: the block's first frame number times spf.
                in.timestamp.u64 = f * spf;
                std::array<uint8_t, 1024> payload{};
                pjmedia_frame out{};
                out.buf = payload.data();
                ASSERT_EQ(pjmedia_codec_encode(codec, &in, payload.size(), &out), PJ_SUCCESS);
                // The block payload must match the frames coded one at a time, in length and then
                // in bytes.
                ASSERT_EQ(out.size, expected.size()) << "block at frame " << f;
                if (expected.empty()) {
                    // An empty payload is marked as no frame.
                    EXPECT_EQ(out.type, PJMEDIA_FRAME_TYPE_NONE);
                    continue;
                }
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), payload.begin()))
                    << "block at frame " << f;
                EXPECT_EQ(out.timestamp.u64, f * spf);

                std::array<pjmedia_frame, 4> parsed{};
                unsigned count = parsed.size();
                const pj_timestamp ts = in.timestamp;
                ASSERT_EQ(pjmedia_codec_parse(codec, payload.data(), out.size, &ts, &count,
                                              parsed.data()),
                          PJ_SUCCESS);
                // Parse returns every frame of the block, left-out ones included, each bytes long
                // and stamped (f + k) × spf.
                ASSERT_EQ(count, frames);
                for (unsigned k = 0; k < frames; ++k) {
                    EXPECT_EQ(parsed[k].timestamp.u64, (f + k) * spf);
                    EXPECT_EQ(parsed[k].buf, payload.data() + k * bytes);
                    EXPECT_EQ(parsed[k].size, bytes);
                }
            }
            EXPECT_TRUE(mixed_block_seen);
            pjmedia_codec_mgr_dealloc_codec(mgr_, single);
            pjmedia_codec_mgr_dealloc_codec(mgr_, codec);
        }
    }
    // KWE refuses more than one frame per packet, both at open and at modify.
    pjmedia_codec* kwe = alloc(99);
    param_ = default_param(99);
    param_.setting.frm_per_pkt = 2;
    EXPECT_EQ(pjmedia_codec_open(kwe, &param_), PJ_ENOTSUP);
    param_.setting.frm_per_pkt = 1;
    ASSERT_EQ(pjmedia_codec_open(kwe, &param_), PJ_SUCCESS);
    param_.setting.frm_per_pkt = 2;
    EXPECT_EQ(pjmedia_codec_modify(kwe, &param_), PJ_ENOTSUP);
    pjmedia_codec_close(kwe);
    pjmedia_codec_mgr_dealloc_codec(mgr_, kwe);
}

// A codec is ours by its encoding name in any case, at the mode's own clock rate and mono only:
// a peer's offer of KWA16V6 at 8 kHz or in stereo is another codec that shares the name.
TEST_F(FactoryTest, TestAllocTakesNamesInAnyCaseAtTheirOwnRateOnly) {
    struct Offer {
        const char* name;
        unsigned pt;
        unsigned clock_rate;
        unsigned channels;
        pj_status_t answer;
    };
    // Names match in any case and at any payload type, pcmu included. A wrong clock rate, two
    // channels or a longer name is refused with -1.
    for (const Offer& offer : {
             Offer{"KWA16V6", 102, 16000, 1, 0},
             Offer{"kwa16v6", 120, 16000, 1, 0},
             Offer{"KwEv6", 96, 8000, 1, 0},
             Offer{"pcmu", 0, 8000, 1, 0},
             Offer{"KWA16V6", 102, 8000, 1, -1},
             Offer{"kwa48v6", 104, 44100, 1, -1},
             Offer{"KWA16V6", 102, 16000, 2, -1},
             Offer{"KWA16V6X", 102, 16000, 1, -1},
         }) {
        SCOPED_TRACE(std::string(offer.name) + " " + std::to_string(offer.clock_rate));
        pjmedia_codec_info info{};
        info.type = PJMEDIA_TYPE_AUDIO;
        info.pt = offer.pt;
        pj_cstr(&info.encoding_name, offer.name);
        info.clock_rate = offer.clock_rate;
        info.channel_cnt = offer.channels;
        EXPECT_EQ(codec_factory.base.op->test_alloc(&codec_factory.base, &info), offer.answer);
    }
}

// KWE codes one frame per payload (its rate header speaks for one frame): two frames of PCM in
// one input are refused, not coded into a payload no receiver parses.
TEST_F(FactoryTest, KweEncodeRefusesSeveralFramesInOneInput) {
    // Opened with PLC off. A two-frame input is refused with PJMEDIA_CODEC_EPCMFRMINLEN, and a
    // single frame is then coded.
    pjmedia_codec* kwe = open(99, 0);
    const std::size_t spf = private_of(kwe).params.samples_per_frame;
    const std::vector<int16_t> input = chirp(2 * spf, 8000);
    pjmedia_frame in{};
    in.type = PJMEDIA_FRAME_TYPE_AUDIO;
    in.buf = const_cast<int16_t*>(input.data());
    in.size = 2 * spf * 2;
    std::array<uint8_t, 512> payload{};
    pjmedia_frame out{};
    out.buf = payload.data();
    EXPECT_EQ(pjmedia_codec_encode(kwe, &in, payload.size(), &out), PJMEDIA_CODEC_EPCMFRMINLEN);
    in.size = spf * 2;
    EXPECT_EQ(pjmedia_codec_encode(kwe, &in, payload.size(), &out), PJ_SUCCESS);
    pjmedia_codec_close(kwe);
    pjmedia_codec_mgr_dealloc_codec(mgr_, kwe);
}

} // namespace
