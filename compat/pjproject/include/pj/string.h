/* Counted strings and thin wrappers of the C memory functions. */
#ifndef PJ_STRING_H
#define PJ_STRING_H

#include <pj/types.h>
#include <string.h>

PJ_BEGIN_DECL

PJ_INLINE(pj_str_t) pj_str(char* str) {
    pj_str_t s;
    s.ptr = str;
    s.slen = str ? (pj_ssize_t)strlen(str) : 0;
    return s;
}

PJ_INLINE(const pj_str_t*) pj_cstr(pj_str_t* str, const char* s) {
    str->ptr = (char*)s;
    str->slen = s ? (pj_ssize_t)strlen(s) : 0;
    return str;
}

/* Case-insensitive comparison: equal only when both lengths and all characters agree. */
PJ_DECL(int) pj_stricmp(const pj_str_t* str1, const pj_str_t* str2);
/* As pj_stricmp after cutting each operand longer than len down to len characters. */
PJ_DECL(int) pj_strnicmp(const pj_str_t* str1, const pj_str_t* str2, pj_size_t len);

PJ_INLINE(void) pj_bzero(void* dst, pj_size_t size) {
    memset(dst, 0, size);
}

PJ_INLINE(void*) pj_memset(void* dst, int c, pj_size_t size) {
    return memset(dst, c, size);
}

PJ_INLINE(void*) pj_memcpy(void* dst, const void* src, pj_size_t size) {
    return memcpy(dst, src, size);
}

PJ_INLINE(void*) pj_memmove(void* dst, const void* src, pj_size_t size) {
    return memmove(dst, src, size);
}

PJ_INLINE(int) pj_memcmp(const void* buf1, const void* buf2, pj_size_t size) {
    return memcmp(buf1, buf2, size);
}

PJ_END_DECL

#endif
