// Codec manager of the compatibility layer: registration order, case-insensitive prefix lookup,
// default parameters and allocation asked of the factories in registration order (gated by
// test_alloc), and factory destruction when the endpoint goes.
#include <gtest/gtest.h>

#include <pjlib.h>
#include <pjmedia.h>

#include <string>
#include <vector>

namespace {

// Cleared in SetUp. Each fake callback except enum_info appends "<factory name>.<operation>", so
// tests can check which factories were asked, and in what order.
std::vector<std::string> calls; // what the fake factories were asked, in order

// A fake factory serving a fixed list of codecs. accept_pt selects what test_alloc agrees to;
// default_status and alloc_status are what it answers when asked.
struct FakeFactory {
    pjmedia_codec_factory base;
    const char* name;
    std::vector<pjmedia_codec_info> codecs;
    std::vector<unsigned> accept_pt;
    pj_status_t default_status = PJ_SUCCESS;
    pj_status_t alloc_status = PJ_SUCCESS;
    pj_status_t enum_status = PJ_SUCCESS;
    // The only codec object this factory hands out. Every successful allocation returns its
    // address.
    pjmedia_codec codec{};
    // Stored so destroy_first, which takes no argument, can unregister its factory from this
    // manager.
    pjmedia_codec_mgr* mgr = nullptr;
};

// Recovers the fake from factory_data, which setup points back at the enclosing FakeFactory.
FakeFactory* fake(pjmedia_codec_factory* f) {
    return static_cast<FakeFactory*>(f->factory_data);
}

// Accepts only payload types listed in accept_pt, so an empty list refuses everything. Any refusal
// returns −1.
pj_status_t fake_test_alloc(pjmedia_codec_factory* f, const pjmedia_codec_info* info) {
    calls.push_back(std::string(fake(f)->name) + ".test_alloc");
    for (unsigned pt : fake(f)->accept_pt)
        if (pt == info->pt) return PJ_SUCCESS;
    return -1;
}

// Fills param before returning default_status, so even a failing call writes it. max_bps 1000 is
// deliberately below avg_bps 64000, which lets a test see the manager raise it.
pj_status_t fake_default_attr(pjmedia_codec_factory* f, const pjmedia_codec_info* info,
                              pjmedia_codec_param* param) {
    calls.push_back(std::string(fake(f)->name) + ".default_attr");
    pj_bzero(param, sizeof *param);
    param->info.pt = static_cast<pj_uint8_t>(info->pt);
    param->info.avg_bps = 64000;
    param->info.max_bps = 1000;
    return fake(f)->default_status;
}

// Copies at most *count codecs and sets *count to the number copied. When enum_status is an error,
// it returns that error without touching *count.
pj_status_t fake_enum_info(pjmedia_codec_factory* f, unsigned* count, pjmedia_codec_info codecs[]) {
    FakeFactory* const self = fake(f);
    if (self->enum_status != PJ_SUCCESS) return self->enum_status;
    unsigned n = 0;
    for (; n < *count && n < self->codecs.size(); ++n)
        codecs[n] = self->codecs[n];
    *count = n;
    return PJ_SUCCESS;
}

// The call is recorded before the status is checked. On failure *p_codec is left as it was. On
// success codec.factory is set to this factory, and the dealloc test expects the release to reach
// the same factory.
pj_status_t fake_alloc_codec(pjmedia_codec_factory* f, const pjmedia_codec_info*,
                             pjmedia_codec** p_codec) {
    calls.push_back(std::string(fake(f)->name) + ".alloc_codec");
    if (fake(f)->alloc_status != PJ_SUCCESS) return fake(f)->alloc_status;
    fake(f)->codec.factory = f;
    *p_codec = &fake(f)->codec;
    return PJ_SUCCESS;
}

pj_status_t fake_dealloc_codec(pjmedia_codec_factory* f, pjmedia_codec*) {
    calls.push_back(std::string(fake(f)->name) + ".dealloc_codec");
    return PJ_SUCCESS;
}

// destroy() takes no argument, so each fake has its own entry point; "first" unregisters itself
// as real factories do, "second" does not.
FakeFactory* first_factory = nullptr;
FakeFactory* second_factory = nullptr;

// Unregisters itself through the stored manager while the endpoint is destroying factories. The
// endpoint test expects second.destroy to follow it all the same.
pj_status_t destroy_first() {
    calls.push_back("first.destroy");
    return pjmedia_codec_mgr_unregister_factory(first_factory->mgr, &first_factory->base);
}

pj_status_t destroy_second() {
    calls.push_back("second.destroy");
    return PJ_SUCCESS;
}

// The two operation tables differ only in their destroy entry.
pjmedia_codec_factory_op first_op{&fake_test_alloc,  &fake_default_attr,  &fake_enum_info,
                                  &fake_alloc_codec, &fake_dealloc_codec, &destroy_first};
pjmedia_codec_factory_op second_op{&fake_test_alloc,  &fake_default_attr,  &fake_enum_info,
                                   &fake_alloc_codec, &fake_dealloc_codec, &destroy_second};

// pj_str only points at name, so every encoding name lives in a global array that outlives the
// infos. Channel count is always 1.
pjmedia_codec_info audio(unsigned pt, char* name, unsigned rate) {
    return pjmedia_codec_info{PJMEDIA_TYPE_AUDIO, pt, pj_str(name), rate, 1};
}

// The arrays are non-const because pj_str takes a char pointer.
char name_ab[] = "AB", name_abc[] = "ABC", name_pcmu[] = "PCMU", name_xy[] = "XY";
// 36 characters, so its identifier with "/8000/1" is 43 characters and cannot fit the 32-byte
// buffer in find.
char name_long[] = "AN_ENCODING_NAME_FAR_TOO_LONG_TO_FIT";

class CodecMgr : public ::testing::Test {
  protected:
    // The endpoint must exist before setup runs, because setup copies mgr into each fake. The
    // globals let the destroy callbacks reach the fakes. first serves PCMU pt 0 and ABC pt 99;
    // second serves AB pt 100 and XY pt 101.
    void SetUp() override {
        calls.clear();
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_caching_pool_init(&cp, &pj_pool_factory_default_policy, 0);
        ASSERT_EQ(pjmedia_endpt_create(&cp.factory, nullptr, 1, &endpt), PJ_SUCCESS);
        mgr = pjmedia_endpt_get_codec_mgr(endpt);
        ASSERT_NE(mgr, nullptr);
        setup(first, "first", &first_op);
        setup(second, "second", &second_op);
        first_factory = &first;
        second_factory = &second;
        first.codecs = {audio(0, name_pcmu, 8000), audio(99, name_abc, 16000)};
        second.codecs = {audio(100, name_ab, 8000), audio(101, name_xy, 48000)};
    }
    // endpt is null when a test already destroyed the endpoint itself.
    void TearDown() override {
        if (endpt) pjmedia_endpt_destroy(endpt);
        pj_caching_pool_destroy(&cp);
        pj_shutdown();
    }
    void setup(FakeFactory& f, const char* name, pjmedia_codec_factory_op* op) {
        f.base.factory_data = &f;
        f.base.op = op;
        f.name = name;
        f.mgr = mgr;
    }
    void register_both() {
        ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first.base), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &second.base), PJ_SUCCESS);
    }
    // count goes in as the capacity and comes back as the number found. Every result must carry
    // normal priority. The status is checked with EXPECT, so the names are still collected on a
    // mismatch. An info whose identifier does not fit the 32-byte buffer is reported as "(too
    // long)".
    std::vector<std::string> find(const char* id, unsigned capacity, pj_status_t expected) {
        std::vector<const pjmedia_codec_info*> infos(capacity);
        std::vector<unsigned> prio(capacity);
        pj_str_t text;
        unsigned count = capacity;
        EXPECT_EQ(pjmedia_codec_mgr_find_codecs_by_id(mgr, pj_cstr(&text, id), &count, infos.data(),
                                                      prio.data()),
                  expected)
            << id;
        std::vector<std::string> names;
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(prio[i], static_cast<unsigned>(PJMEDIA_CODEC_PRIO_NORMAL));
            char buf[32];
            const char* id = pjmedia_codec_info_to_id(infos[i], buf, sizeof buf);
            names.push_back(id ? id : "(too long)");
        }
        return names;
    }

    pj_caching_pool cp{};
    pjmedia_endpt* endpt = nullptr;
    pjmedia_codec_mgr* mgr = nullptr;
    FakeFactory first{}, second{};
};

using Names = std::vector<std::string>;

// Matches come in registration order, not by closeness of fit: "ab" gives ABC before AB because
// first was registered first. A capacity of 1 cuts the result to ABC and still succeeds. "AB/8"
// matches AB/8000/1 but not ABC/16000/1.
TEST_F(CodecMgr, LookupIsCaseInsensitivePrefixInRegistrationOrder) {
    register_both();
    EXPECT_EQ(find("", 8, PJ_SUCCESS),
              (Names{"PCMU/8000/1", "ABC/16000/1", "AB/8000/1", "XY/48000/1"}));
    EXPECT_EQ(find("ab", 8, PJ_SUCCESS), (Names{"ABC/16000/1", "AB/8000/1"}));
    EXPECT_EQ(find("ab", 1, PJ_SUCCESS), (Names{"ABC/16000/1"}));
    EXPECT_EQ(find("AB/8", 8, PJ_SUCCESS), (Names{"AB/8000/1"}));
    EXPECT_EQ(find("pcmu", 8, PJ_SUCCESS), (Names{"PCMU/8000/1"}));
    EXPECT_EQ(find("PCMU/8000/1/", 8, PJ_ENOTFOUND), Names{}); // longer than the identifier
    EXPECT_EQ(find("kwev0ll", 8, PJ_ENOTFOUND), Names{});

    // With null result arrays, a zero count is rejected. A nonzero count just counts the matches:
    // "x" matches only XY/48000/1.
    unsigned count = 0;
    pj_str_t text;
    EXPECT_EQ(
        pjmedia_codec_mgr_find_codecs_by_id(mgr, pj_cstr(&text, "ab"), &count, nullptr, nullptr),
        PJ_EINVAL);
    count = 3;
    EXPECT_EQ(
        pjmedia_codec_mgr_find_codecs_by_id(mgr, pj_cstr(&text, "x"), &count, nullptr, nullptr),
        PJ_SUCCESS);
    EXPECT_EQ(count, 1u);
}

TEST_F(CodecMgr, DefaultParamsAskFactoriesInRegistrationOrder) {
    register_both();
    // The second factory enumerated AB (pt 100), but the first one accepts it too and is asked
    // first; when its default_attr fails the second one is asked.
    first.accept_pt = {0, 100};
    second.accept_pt = {100};
    first.default_status = PJ_EINVAL;
    pjmedia_codec_param param{};
    const pjmedia_codec_info info = audio(100, name_ab, 8000);
    EXPECT_EQ(pjmedia_codec_mgr_get_default_param(mgr, &info, &param), PJ_SUCCESS);
    EXPECT_EQ(calls, (Names{"first.test_alloc", "first.default_attr", "second.test_alloc",
                            "second.default_attr"}));
    // The fake wrote max_bps 1000 and avg_bps 64000. The result carries 64000.
    EXPECT_EQ(param.info.max_bps, 64000u); // raised to the average rate

    calls.clear();
    first.default_status = PJ_SUCCESS;
    EXPECT_EQ(pjmedia_codec_mgr_get_default_param(mgr, &info, &param), PJ_SUCCESS);
    EXPECT_EQ(calls, (Names{"first.test_alloc", "first.default_attr"}));

    calls.clear();
    // Payload type 120 is accepted by neither factory, so only the two test_alloc calls happen,
    // and no default_attr call.
    const pjmedia_codec_info nobody = audio(120, name_xy, 8000);
    EXPECT_EQ(pjmedia_codec_mgr_get_default_param(mgr, &nobody, &param), PJMEDIA_CODEC_EUNSUP);
    EXPECT_EQ(calls, (Names{"first.test_alloc", "second.test_alloc"}));

    // Both calls are rejected before any factory is consulted for a result. calls is not checked
    // here.
    const pjmedia_codec_info too_long = audio(100, name_long, 8000);
    EXPECT_EQ(pjmedia_codec_mgr_get_default_param(mgr, &too_long, &param), PJ_EINVAL);
    EXPECT_EQ(pjmedia_codec_mgr_get_default_param(mgr, nullptr, &param), PJ_EINVAL);
}

// first accepts XY but fails allocation with PJ_ENOMEM. The manager moves on to second and reports
// success, not the error.
TEST_F(CodecMgr, AllocationNeverPassesAFactoryErrorOn) {
    register_both();
    first.accept_pt = {101};
    second.accept_pt = {101};
    first.alloc_status = PJ_ENOMEM;
    const pjmedia_codec_info info = audio(101, name_xy, 48000);
    pjmedia_codec* codec = nullptr;
    EXPECT_EQ(pjmedia_codec_mgr_alloc_codec(mgr, &info, &codec), PJ_SUCCESS);
    EXPECT_EQ(codec, &second.codec);
    EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr, codec), PJ_SUCCESS);
    EXPECT_EQ(calls.back(), "second.dealloc_codec");

    // Once both factories fail, the result is PJMEDIA_CODEC_EUNSUP. codec, which held
    // &second.codec, is reset to null.
    second.alloc_status = PJ_ENOMEM;
    EXPECT_EQ(pjmedia_codec_mgr_alloc_codec(mgr, &info, &codec), PJMEDIA_CODEC_EUNSUP);
    EXPECT_EQ(codec, nullptr);
    EXPECT_EQ(pjmedia_codec_mgr_dealloc_codec(mgr, nullptr), PJ_EINVAL);
}

// A failed enumeration makes registration return that error and register nothing: lookup finds no
// codec, and unregistering finds no factory.
TEST_F(CodecMgr, RegistrationErrors) {
    first.enum_status = PJ_EBUG;
    EXPECT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first.base), PJ_EBUG);
    EXPECT_EQ(find("", 8, PJ_ENOTFOUND), Names{});
    EXPECT_EQ(pjmedia_codec_mgr_unregister_factory(mgr, &first.base), PJ_ENOTFOUND);

    pjmedia_codec_factory_op no_destroy = first_op;
    no_destroy.destroy = nullptr;
    first.enum_status = PJ_SUCCESS;
    first.base.op = &no_destroy;
    // A factory whose operations have no destroy entry is refused.
    EXPECT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first.base), PJ_ENOTSUP);
    first.base.op = &first_op;

    // 32 codecs at most over all factories.
    first.codecs.assign(PJMEDIA_CODEC_MGR_MAX_CODECS - 1, audio(0, name_pcmu, 8000));
    // first fills 31 of the 32 slots. second would bring it to 33, so second is refused whole and
    // none of its codecs appear.
    ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first.base), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_codec_mgr_register_factory(mgr, &second.base), PJ_ETOOMANY);
    EXPECT_EQ(find("", 64, PJ_SUCCESS).size(), PJMEDIA_CODEC_MGR_MAX_CODECS - 1u);
}

// Registered in reverse order. Removing second leaves first's two codecs in their own order, and a
// second removal finds nothing.
TEST_F(CodecMgr, UnregisterKeepsTheOthersInOrder) {
    ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &second.base), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first.base), PJ_SUCCESS);
    EXPECT_EQ(find("", 8, PJ_SUCCESS),
              (Names{"AB/8000/1", "XY/48000/1", "PCMU/8000/1", "ABC/16000/1"}));
    EXPECT_EQ(pjmedia_codec_mgr_unregister_factory(mgr, &second.base), PJ_SUCCESS);
    EXPECT_EQ(find("", 8, PJ_SUCCESS), (Names{"PCMU/8000/1", "ABC/16000/1"}));
    EXPECT_EQ(pjmedia_codec_mgr_unregister_factory(mgr, &second.base), PJ_ENOTFOUND);
}

// An identifier of 32 characters or more does not fit: only the empty lookup finds that codec.
TEST_F(CodecMgr, OverlongIdentifierIsFoundOnlyByEmptyLookup) {
    // The prefix "AN_ENCODING" matches the name, yet the lookup fails, because the full identifier
    // cannot be built.
    first.codecs = {audio(7, name_long, 8000)};
    ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first.base), PJ_SUCCESS);
    EXPECT_EQ(find("AN_ENCODING", 8, PJ_ENOTFOUND), Names{});
    EXPECT_EQ(find("", 8, PJ_SUCCESS), Names{"(too long)"});
}

// The endpoint destroys factories in registration order. first unregisters itself during this, and
// second is still destroyed. endpt is cleared so TearDown does not destroy it twice.
TEST_F(CodecMgr, EndpointDestroysEveryFactoryInRegistrationOrder) {
    register_both();
    ASSERT_EQ(pjmedia_endpt_destroy(endpt), PJ_SUCCESS);
    endpt = nullptr;
    EXPECT_EQ(calls, (Names{"first.destroy", "second.destroy"}));
}

// An operation table without recover gives PJ_ENOTSUP, and so does no table at all. out is left
// untouched in both cases, as the unchanged size 123 shows.
TEST(CodecWrappers, RecoverWithoutOperationIsNotSupported) {
    pjmedia_codec_op op{};
    pjmedia_codec codec{};
    codec.op = &op;
    pjmedia_frame out{};
    out.size = 123;
    EXPECT_EQ(pjmedia_codec_recover(&codec, 160, &out), PJ_ENOTSUP);
    EXPECT_EQ(out.size, 123u);
    codec.op = nullptr;
    EXPECT_EQ(pjmedia_codec_recover(&codec, 160, &out), PJ_ENOTSUP);
}

} // namespace
