// Case-insensitive comparison of counted strings, as the codec manager's identifier lookup uses it.
#include <pj/string.h>

#include <algorithm>
#include <cctype>

namespace {

// tolower needs an unsigned char value, because a negative char would be undefined input.
int lower(char c) {
    return std::tolower(static_cast<unsigned char>(c));
}

} // namespace

// Compares up to the shorter length, and the shorter string sorts first when all of those
// characters match. Results are only -1, 0 or 1.
PJ_DEF(int) pj_stricmp(const pj_str_t* str1, const pj_str_t* str2) {
    const pj_ssize_t common = std::min(str1->slen, str2->slen);
    for (pj_ssize_t i = 0; i < common; ++i) {
        const int diff = lower(str1->ptr[i]) - lower(str2->ptr[i]);
        if (diff != 0) return diff < 0 ? -1 : 1;
    }
    if (str1->slen == str2->slen) return 0;
    return str1->slen < str2->slen ? -1 : 1;
}

// Both strings are cut to at most len first. A string shorter than len therefore still differs
// from a longer one: with len 4, "pcm" against "pcmu" gives -1.
PJ_DEF(int) pj_strnicmp(const pj_str_t* str1, const pj_str_t* str2, pj_size_t len) {
    const auto limit = static_cast<pj_ssize_t>(len);
    const pj_str_t cut1{str1->ptr, std::min(str1->slen, limit)};
    const pj_str_t cut2{str2->ptr, std::min(str2->slen, limit)};
    return pj_stricmp(&cut1, &cut2);
}
