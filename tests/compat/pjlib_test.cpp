// pjlib part of the compatibility layer: status texts (and the lifetime of the pjmedia texts), log
// line decoration and level filtering, list links after erase, time normalisation, pools and files.
#include <gtest/gtest.h>

#include <pjlib.h>
#include <pjmedia.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

namespace {

// Formats the status into a stack buffer of PJ_ERR_MSG_SIZE bytes and checks that the reported
// length equals the terminated C string's length. Every caller therefore also checks that
// pj_strerror terminates its output and reports its length consistently. The text is copied into a
// std::string before the buffer goes out of scope.
std::string status_text(pj_status_t status) {
    char buf[PJ_ERR_MSG_SIZE];
    const pj_str_t text = pj_strerror(status, buf, sizeof buf);
    EXPECT_EQ(static_cast<std::size_t>(text.slen), std::strlen(buf));
    return std::string(text.ptr, static_cast<std::size_t>(text.slen));
}

// Each range of codes has its own text or fallback. A plain negative value gives the generic text.
// An unused code in the pjlib range gives a pjlib-specific fallback with the full status value.
// System codes are PJ_ERRNO_START_SYS plus the OS error number, so the OS's own text appears. The
// pjmedia code gets the generic fallback because nothing in this test has created an endpoint.
TEST(PjStrerror, TextsByRange) {
    struct Case {
        pj_status_t status;
        const char* text;
    };
    const Case cases[] = {
        {PJ_SUCCESS, "Success"},
        {-1, "Unknown error -1"},
        {PJ_EINVAL, "Invalid value or argument (PJ_EINVAL)"},
        {PJ_ENOTFOUND, "Not found (PJ_ENOTFOUND)"},
        {PJ_EEOF, "End of file (PJ_EEOF)"},
        {PJ_ERRNO_START_STATUS + 99, "Unknown pjlib error 70099"},
        {PJ_ERRNO_START_SYS + 2, "No such file or directory"},
        {PJ_ERRNO_START_SYS + 13, "Permission denied"},
        {PJMEDIA_CODEC_EUNSUP, "Unknown error 220080"}, // no endpoint yet
    };
    // The status streamed after the check names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(PjStrerror, CutsToBufferAndTerminates) {
    // The buffer is prefilled with non-zero bytes so that EXPECT_STREQ would run past its end if
    // pj_strerror did not write the terminator itself.
    char buf[5] = {'x', 'x', 'x', 'x', 'x'};
    const pj_str_t text = pj_strerror(PJ_ENOTFOUND, buf, sizeof buf);
    // slen reports the cut length of 4, which leaves room for the terminator in 5 bytes, rather
    // than the length of the full text.
    EXPECT_EQ(text.slen, 4);
    EXPECT_STREQ(buf, "Not ");
}

// pjmedia texts exist from endpoint creation until the last pj_shutdown.
TEST(PjStrerror, PjmediaTextsLiveFromEndpointToShutdown) {
    // pj_init is counted: this call and the second one after the pool is destroyed make two nested
    // inits, which the two pj_shutdown calls at the end undo one at a time.
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool cp;
    pj_caching_pool_init(&cp, &pj_pool_factory_default_policy, 0);
    pjmedia_endpt* endpt = nullptr;
    // Creating the endpoint is what makes the pjmedia texts available; before it the same codes
    // get the generic fallback.
    ASSERT_EQ(pjmedia_endpt_create(&cp.factory, nullptr, 1, &endpt), PJ_SUCCESS);
    EXPECT_EQ(status_text(PJMEDIA_CODEC_EUNSUP), "Unsupported media codec (PJMEDIA_CODEC_EUNSUP)");
    EXPECT_EQ(status_text(PJMEDIA_EWAVETOOSHORT), "WAVE file too short (PJMEDIA_EWAVETOOSHORT)");
    // An unused code in the pjmedia range gets a pjmedia-specific fallback that carries the full
    // status value.
    EXPECT_EQ(status_text(PJMEDIA_ERRNO_START + 999), "Unknown pjmedia error 220999");
    // Destroying the endpoint and its pool factory does not remove the texts, as the checks after
    // the nested shutdown show.
    EXPECT_EQ(pjmedia_endpt_destroy(endpt), PJ_SUCCESS);
    pj_caching_pool_destroy(&cp);

    // A nested init/shutdown pair keeps them; the last shutdown drops them.
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    // Only undoes the nested init; the test's first init is still open, so the texts remain.
    pj_shutdown();
    EXPECT_EQ(status_text(PJMEDIA_CODEC_EUNSUP), "Unsupported media codec (PJMEDIA_CODEC_EUNSUP)");
    // This is the last outstanding shutdown, so the pjmedia texts are dropped and the code falls
    // back to the generic text.
    pj_shutdown();
    EXPECT_EQ(status_text(PJMEDIA_CODEC_EUNSUP), "Unknown error 220080");
}

// Text registration happens even when endpoint creation is refused for its arguments: a null pool
// factory gives PJ_EINVAL, yet pjmedia texts resolve afterwards.
TEST(PjStrerror, FailedEndpointCreationStillRegistersTexts) {
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pjmedia_endpt* endpt = nullptr;
    EXPECT_EQ(pjmedia_endpt_create(nullptr, nullptr, 1, &endpt), PJ_EINVAL);
    EXPECT_EQ(status_text(PJMEDIA_EINVALIDPT), "Invalid media payload type (PJMEDIA_EINVALIDPT)");
    pj_caching_pool cp;
    pj_caching_pool_init(&cp, nullptr, 0);
    // With a valid factory, a third argument of 17 is still refused with PJ_EINVAL.
    EXPECT_EQ(pjmedia_endpt_create(&cp.factory, nullptr, 17, &endpt), PJ_EINVAL);
    pj_caching_pool_destroy(&cp);
    // Balances this test's pj_init, so later tests start without the pjmedia texts.
    pj_shutdown();
}

// Each log test runs inside one pj_init/pj_shutdown pair. TearDown puts the level back to
// PJ_LOG_MAX_LEVEL because a test lowers it, and a lowered level must not affect later tests.
class PjLog : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pj_init(), PJ_SUCCESS); }
    void TearDown() override {
        pj_log_set_level(PJ_LOG_MAX_LEVEL);
        pj_shutdown();
    }
    // Flushing before capture keeps earlier buffered stdout out of the result. Flushing after
    // log() makes sure everything it wrote through stdio is captured. A plain function pointer
    // accepts only capture-less lambdas, which is why the level test counts through a static
    // variable.
    static std::string capture(void (*log)()) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        log();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

// Time, one blank, a 22-column sender, one blank, the thread mark, the message, a newline.
TEST_F(PjLog, DecoratesLikePjlib) {
    // Three senders exercise the 22-column field: an empty one, a short one that is right-aligned,
    // and one longer than 22 characters that is cut. Level 4 is shown because the default level
    // after pj_init is 5.
    const std::string out = capture([] {
        PJ_LOG(3, ("", "%s error: %s", "call()", "Not found (PJ_ENOTFOUND)"));
        PJ_LOG(4, ("wav_player.c", "line %d", 2));
        PJ_LOG(1, ("a_sender_name_longer_than_22", "cut"));
    });
    // The empty sender gives 1 + 22 + 1 + 1 = 25 blanks: separator, blank field, separator and
    // blank thread mark. "wav_player.c" has 12 characters, so 10 pad blanks plus the separator
    // give 11 blanks before it and two after. The long sender is cut to its first 22 characters.
    const std::regex expected("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} {25}call\\(\\) error: Not found "
                              "\\(PJ_ENOTFOUND\\)\n"
                              "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} {11}wav_player\\.c  line 2\n"
                              "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} a_sender_name_longer_t  cut\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

// The join orders the spawned thread's line before the main thread's. The main thread's first line
// is marked with '!' because the previous line came from another thread. Its next line comes from
// the same thread, so it has a blank in that column.
TEST_F(PjLog, MarksAThreadSwitch) {
    const std::string out = capture([] {
        std::thread([] { PJ_LOG(3, ("t", "other")); }).join();
        PJ_LOG(3, ("t", "main"));
        PJ_LOG(3, ("t", "again"));
    });
    EXPECT_NE(out.find(" t !other\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" t !main\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" t  again\n"), std::string::npos) << out;
}

TEST_F(PjLog, LevelFilterSkipsArguments) {
    // 5 is the level pj_init leaves, which the other log tests rely on.
    EXPECT_EQ(pj_log_get_level(), 5);
    static int evaluated = 0;
    const std::string out = capture([] {
        pj_log_set_level(2);
        // A filtered statement must not evaluate its arguments at all, so the counter stays 0.
        PJ_LOG(3, ("", "%d", ++evaluated));
        PJ_LOG(2, ("", "shown"));
    });
    EXPECT_EQ(evaluated, 0);
    EXPECT_NE(out.find("shown\n"), std::string::npos);
    // The only newline is the last character, so exactly one line, the level-2 one, was written.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

// 6000 characters exceed the limit. The line is cut to PJ_LOG_MAX_SIZE - 1 bytes in total, and the
// cut keeps the newline as its final byte instead of losing it.
TEST_F(PjLog, LongMessageKeepsNewlineWithinLimit) {
    const std::string out = capture([] {
        const std::string big(6000, 'x');
        PJ_LOG(3, ("", "%s", big.c_str()));
    });
    EXPECT_EQ(out.size(), static_cast<std::size_t>(PJ_LOG_MAX_SIZE - 1));
    EXPECT_EQ(out.back(), '\n');
}

struct Node {
    // Supplies the two list link pointers ahead of value, which is why the aggregate initialisers
    // below start with two nullptrs.
    PJ_DECL_LIST_MEMBER(struct Node);
    int value;
};

TEST(PjList, InsertBeforeHeadAppendsAndEraseSelfLinks) {
    // head is a sentinel that only links the nodes; after pj_list_init it points at itself, so the
    // list counts as empty.
    Node head{};
    Node a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2}, c{nullptr, nullptr, 3};
    pj_list_init(&head);
    EXPECT_TRUE(pj_list_empty(&head));
    // Inserting before the sentinel puts the node at the tail, the same place push_back uses. The
    // list becomes a, b, and inserting after the head then gives c, a, b.
    pj_list_insert_before(&head, &a);
    pj_list_push_back(&head, &b);
    pj_list_insert_after(&head, &c); // prepends
    EXPECT_EQ(head.next, &c);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(head.prev, &b);
    EXPECT_EQ(pj_list_find_node(&head, &a), &a);

    // Erase relinks a's neighbours c and b and points both of a's links at itself. The stale node
    // then holds no pointers into the list, and searching from head no longer reaches it.
    pj_list_erase(&a);
    EXPECT_EQ(a.prev, &a);
    EXPECT_EQ(a.next, &a);
    EXPECT_EQ(c.next, &b);
    EXPECT_EQ(b.prev, &c);
    EXPECT_EQ(pj_list_find_node(&head, &a), nullptr);
    EXPECT_EQ(pj_list_size(&head), 2u);
}

// Whole seconds move between msec and sec until |msec| < 1000. The result takes the sign of the
// total, and a negative total keeps its negative msec. Traces: {5,-2300} is 2700 ms, giving
// {2,700}. {-1,300} is -700 ms, giving {0,-700} rather than {-1,300}. {0,-1200} gives {-1,-200}.
// {0,-200} and {-2,-500} already agree in sign and stay unchanged.
TEST(PjTime, NormalizeKeepsNegativeMsecWithZeroSeconds) {
    struct Case {
        pj_time_val in, out;
    };
    const Case cases[] = {
        {{0, 2500}, {2, 500}},    {{1, -200}, {0, 800}},  {{5, -2300}, {2, 700}},
        {{0, -200}, {0, -200}},   {{-1, 300}, {0, -700}}, {{0, -1200}, {-1, -200}},
        {{-2, -500}, {-2, -500}},
    };
    for (const Case& c : cases) {
        pj_time_val t = c.in;
        pj_time_val_normalize(&t);
        EXPECT_EQ(t.sec, c.out.sec) << c.in.sec << "," << c.in.msec;
        EXPECT_EQ(t.msec, c.out.msec) << c.in.sec << "," << c.in.msec;
    }
}

TEST(PjTime, TickCountIsMonotonicMilliseconds) {
    pj_time_val a{}, b{};
    ASSERT_EQ(pj_gettickcount(&a), PJ_SUCCESS);
    ASSERT_EQ(pj_gettickcount(&b), PJ_SUCCESS);
    // msec within [0, 1000) shows that the tick value comes back normalised.
    EXPECT_GE(a.msec, 0);
    EXPECT_LT(a.msec, 1000);
    // Comparing total milliseconds, a later reading is never smaller than an earlier one.
    EXPECT_GE(PJ_TIME_VAL_MSEC(b), PJ_TIME_VAL_MSEC(a));
}

// Each test gets a fresh caching pool. Destroying it in TearDown also frees any pool a test leaves
// unreleased, which the long-name test relies on.
class PjPool : public ::testing::Test {
  protected:
    void SetUp() override { pj_caching_pool_init(&cp, nullptr, 0); }
    void TearDown() override { pj_caching_pool_destroy(&cp); }
    pj_caching_pool cp{};
};

TEST_F(PjPool, AlignsGrowsAndZeroes) {
    // The pool starts with 256 bytes and grows in steps of 128.
    pj_pool_t* pool = pj_pool_create(&cp.factory, "test", 256, 128, nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pj_pool_getobjname(pool), "test");
    void* first = pj_pool_alloc(pool, 3);
    void* second = pj_pool_alloc(pool, 1);
    // Both the 3-byte and the 1-byte blocks start on an 8-byte boundary, so the 3-byte request is
    // rounded up and the second block lies past it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 8, 0u);
    EXPECT_NE(first, second);
    // A zero-size request returns the current position without advancing it, so two calls in a row
    // give the same pointer.
    EXPECT_EQ(pj_pool_alloc(pool, 0), pj_pool_alloc(pool, 0)); // consumes nothing

    // Larger than the increment: the pool grows by a multiple of it.
    auto* big = static_cast<unsigned char*>(pj_pool_zalloc(pool, 1000));
    ASSERT_NE(big, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(big[i], 0);
    // Writing all 1000 bytes lets the sanitizer build catch a block shorter than requested.
    std::memset(big, 0xAB, 1000);
    // 1000 bytes do not fit the 128-byte increment. The smallest multiple of 128 that holds them
    // is 8 × 128 = 1024, so capacity reaches at least 256 + 1024.
    EXPECT_GE(pj_pool_get_capacity(pool), 256u + 1024u);
    pj_pool_release(pool);
    // used_count counts pools currently handed out; after the only pool is released it is back to
    // 0.
    EXPECT_EQ(cp.used_count, 0u);
}

TEST_F(PjPool, WithoutIncrementCannotGrow) {
    // An increment of 0 means the pool never grows beyond its initial 256 bytes.
    pj_pool_t* pool = pj_pool_create(&cp.factory, "fixed", 256, 0, nullptr);
    ASSERT_NE(pool, nullptr);
    // The failed 4096-byte request leaves the pool usable, as the 8-byte request that follows
    // shows.
    EXPECT_EQ(pj_pool_alloc(pool, 4096), nullptr);
    EXPECT_NE(pj_pool_alloc(pool, 8), nullptr);
    // Half of size_t's maximum times 4 overflows size_t, so the call must fail rather than
    // allocate the wrapped, small product.
    EXPECT_EQ(pj_pool_calloc(pool, static_cast<pj_size_t>(-1) / 2, 4), nullptr);
    pj_pool_release(pool);
}

// A request near the top of size_t whose rounded-up block size wraps past zero must fail, not
// grow the pool by a block too small for its own header.
TEST_F(PjPool, RequestWhoseBlockSizeWrapsFails) {
    pj_pool_t* pool = pj_pool_create(&cp.factory, "wrap", 256, 256, nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pj_pool_alloc(pool, static_cast<pj_size_t>(-1) - 100), nullptr);
    // The pool stays usable after the refused request.
    EXPECT_NE(pj_pool_alloc(pool, 8), nullptr);
    pj_pool_release(pool);
}

TEST_F(PjPool, LongNamesAreCutAndUnreleasedPoolsFreedAtDestroy) {
    pj_pool_t* pool =
        pj_pool_create(&cp.factory, "a_pool_name_much_longer_than_thirty_one", 100, 100, nullptr);
    ASSERT_NE(pool, nullptr); // 100 rounds up to the 256-byte class
    // The name is kept to 31 characters.
    EXPECT_EQ(std::strlen(pj_pool_getobjname(pool)), 31u);
    // Left for pj_caching_pool_destroy to release (checked by the sanitizer build).
    EXPECT_NE(pj_pool_create(&cp.factory, "huge", 70000, 0, nullptr), nullptr);
    // Both pools are still handed out when the test ends.
    EXPECT_EQ(cp.used_count, 2u);
}

TEST_F(PjPool, SimpleMutexLocksAndUnlocks) {
    pj_pool_t* pool = pj_pool_create(&cp.factory, "mutex", 512, 512, nullptr);
    pj_mutex_t* mutex = nullptr;
    // A null pool is refused with PJ_EINVAL.
    EXPECT_EQ(pj_mutex_create_simple(nullptr, "m", &mutex), PJ_EINVAL);
    ASSERT_EQ(pj_mutex_create_simple(pool, "m", &mutex), PJ_SUCCESS);
    EXPECT_EQ(pj_mutex_lock(mutex), PJ_SUCCESS);
    EXPECT_EQ(pj_mutex_unlock(mutex), PJ_SUCCESS);
    // The mutex is destroyed before the pool it was created from is released.
    EXPECT_EQ(pj_mutex_destroy(mutex), PJ_SUCCESS);
    pj_pool_release(pool);
}

TEST(PjFile, ShortReadIsSuccessAndMissingFileIsOsError) {
    // TempDir ends with a path separator, so the file name is appended directly.
    const std::string path = ::testing::TempDir() + "pjfile_test.bin";
    pj_oshandle_t fd = nullptr;
    // Opening for writing creates the file, and no pool is passed.
    ASSERT_EQ(pj_file_open(nullptr, path.c_str(), PJ_O_WRONLY, &fd), PJ_SUCCESS);
    pj_ssize_t size = 3;
    ASSERT_EQ(pj_file_write(fd, "abc", &size), PJ_SUCCESS);
    EXPECT_EQ(size, 3);
    ASSERT_EQ(pj_file_close(fd), PJ_SUCCESS);
    EXPECT_TRUE(pj_file_exists(path.c_str()));
    EXPECT_EQ(pj_file_size(path.c_str()), 3);

    ASSERT_EQ(pj_file_open(nullptr, path.c_str(), PJ_O_RDONLY, &fd), PJ_SUCCESS);
    char buf[8] = {};
    size = sizeof buf;
    // Asking for 8 bytes from a 3-byte file succeeds and sets size to the 3 bytes read: a short
    // read is not an error.
    EXPECT_EQ(pj_file_read(fd, buf, &size), PJ_SUCCESS);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(pj_file_setpos(fd, 100, PJ_SEEK_SET), PJ_SUCCESS); // past the end is fine
    size = sizeof buf;
    // Reading at a position past the end also succeeds, with size 0 and no error.
    EXPECT_EQ(pj_file_read(fd, buf, &size), PJ_SUCCESS);
    EXPECT_EQ(size, 0);
    pj_off_t pos = 0;
    EXPECT_EQ(pj_file_getpos(fd, &pos), PJ_SUCCESS);
    EXPECT_EQ(pos, 100);
    EXPECT_EQ(pj_file_close(fd), PJ_SUCCESS);
    EXPECT_EQ(pj_file_delete(path.c_str()), PJ_SUCCESS);

    const std::string missing = ::testing::TempDir() + "no_such_dir/x.bin";
    EXPECT_FALSE(pj_file_exists(missing.c_str()));
    EXPECT_EQ(pj_file_size(missing.c_str()), -1);
    // A missing file maps to the system range, PJ_ERRNO_START_SYS + 2, the same code whose text
    // the strerror test expects.
    EXPECT_EQ(pj_file_open(nullptr, missing.c_str(), PJ_O_RDONLY, &fd), PJ_ERRNO_START_SYS + 2);
    // Closing a null handle is refused with PJ_EINVAL rather than passed to the OS.
    EXPECT_EQ(pj_file_close(nullptr), PJ_EINVAL);
}

TEST(PjString, CaseInsensitiveComparisonNeedsEqualLengths) {
    pj_str_t a, b;
    // Strings of different lengths never compare equal, even when one is a prefix of the other.
    EXPECT_EQ(pj_stricmp(pj_cstr(&a, "PCMU"), pj_cstr(&b, "pcmu")), 0);
    EXPECT_NE(pj_stricmp(pj_cstr(&a, "PCMU"), pj_cstr(&b, "pcm")), 0);
    // Only the first 7 characters are compared, so the longer string's suffix does not matter.
    EXPECT_EQ(pj_strnicmp(pj_cstr(&a, "KWA48V6/48000/1"), pj_cstr(&b, "kwa48v6"), 7), 0);
    // A limit of 16 reaches past the end of the shorter 10-character string, so the longer one's
    // extra characters make them unequal.
    EXPECT_NE(pj_strnicmp(pj_cstr(&a, "KWA/8000/1"), pj_cstr(&b, "kwa/8000/1/extra"), 16), 0);
    // A null C string gives an empty pj_str_t with slen 0.
    EXPECT_EQ(pj_cstr(&a, nullptr)->slen, 0);
}

} // namespace
