// File functions on top of C stdio: the handle is a FILE*. OS failures become errno + 120000.
#include <pj/errno.h>
#include <pj/file_access.h>
#include <pj/file_io.h>

#include "pj_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every handle is the FILE* that pj_file_open stored, and each function casts it back through
// here.
FILE* stream(pj_oshandle_t fd) {
    return static_cast<FILE*>(fd);
}

// The fopen mode of a flag set; NULL when no access mode is given.
const char* open_mode(unsigned flags) {
    const bool append = (flags & PJ_O_APPEND) == PJ_O_APPEND;
    const bool writes = (flags & PJ_O_WRONLY) == PJ_O_WRONLY;
    const bool reads = (flags & PJ_O_RDONLY) == PJ_O_RDONLY;
    // These are standard fopen semantics. "r+" needs an existing file and keeps its contents, "a+"
    // creates the file and appends writes, "w" creates or truncates, and "a" creates and appends.
    if (reads && writes) return append ? "a+be" : "r+be";
    if (writes) return append ? "abe" : "wbe";
    if (reads) return "rbe";
    // pj_file_open turns this into PJ_EINVAL.
    return nullptr;
}

} // namespace

PJ_DEF(pj_bool_t) pj_file_exists(const char* filename) {
    struct stat info {};
    if (filename == nullptr) return PJ_FALSE;
    // Any stat failure, a permission error included, reports the file as absent.
    return stat(filename, &info) == 0 ? PJ_TRUE : PJ_FALSE;
}

PJ_DEF(pj_off_t) pj_file_size(const char* filename) {
    struct stat info {};
    // -1 covers both a null name and any stat failure.
    if (filename == nullptr || stat(filename, &info) != 0) return -1;
    return static_cast<pj_off_t>(info.st_size);
}

PJ_DEF(pj_status_t) pj_file_delete(const char* filename) {
    if (filename == nullptr) return PJ_EINVAL;
    if (unlink(filename) != 0) return pjcompat::status_from_errno(errno);
    return PJ_SUCCESS;
}

// The pool is not used by the stdio implementation. The "e" mode letter sets close-on-exec; it
// is always used, which only matters to programs that exec other programs.
PJ_DEF(pj_status_t)
pj_file_open(pj_pool_t* pool, const char* pathname, unsigned flags, pj_oshandle_t* fd) {
    PJ_UNUSED_ARG(pool);
    if (pathname == nullptr || fd == nullptr) return PJ_EINVAL;
    const char* const mode = open_mode(flags);
    if (mode == nullptr) return PJ_EINVAL;
    // errno is cleared first so a failure that sets no errno maps to -1 through status_from_errno,
    // not to an older code.
    errno = 0;
    FILE* const file = std::fopen(pathname, mode);
    // On failure *fd is left as it was.
    if (file == nullptr) return pjcompat::status_from_errno(errno);
    *fd = file;
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t) pj_file_close(pj_oshandle_t fd) {
    if (fd == nullptr) return PJ_EINVAL;
    errno = 0;
    // Under standard C the stream is gone after fclose even when fclose reports failure, so fd
    // must not be used again either way.
    if (std::fclose(stream(fd)) != 0) return pjcompat::status_from_errno(errno);
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t) pj_file_write(pj_oshandle_t fd, const void* data, pj_ssize_t* size) {
    // A negative size is rejected, as is a null buffer with a positive size. Zero bytes with a
    // null buffer is allowed.
    if (fd == nullptr || size == nullptr || *size < 0 || (data == nullptr && *size > 0))
        return PJ_EINVAL;
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(*size), stream(fd));
    // ferror stays set until the stream is cleared, so an error left by an earlier call also fails
    // this one. On error the count actually written is lost and *size becomes -1.
    if (std::ferror(stream(fd))) {
        *size = -1;
        return pjcompat::status_from_errno(errno);
    }
    *size = static_cast<pj_ssize_t>(written);
    return PJ_SUCCESS;
}

// A short read, including 0 bytes at the end of the file, is success with the count in *size.
PJ_DEF(pj_status_t) pj_file_read(pj_oshandle_t fd, void* data, pj_ssize_t* size) {
    if (fd == nullptr || size == nullptr || *size < 0 || (data == nullptr && *size > 0))
        return PJ_EINVAL;
    errno = 0;
    // A short count at end of file is not an error, because only ferror is tested and never feof.
    const std::size_t read = std::fread(data, 1, static_cast<std::size_t>(*size), stream(fd));
    if (std::ferror(stream(fd))) {
        *size = -1;
        return pjcompat::status_from_errno(errno);
    }
    *size = static_cast<pj_ssize_t>(read);
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t)
pj_file_setpos(pj_oshandle_t fd, pj_off_t offset, enum pj_file_seek_type whence) {
    if (fd == nullptr) return PJ_EINVAL;
    int origin = SEEK_SET;
    switch (whence) {
    case PJ_SEEK_SET:
        origin = SEEK_SET;
        break;
    case PJ_SEEK_CUR:
        origin = SEEK_CUR;
        break;
    case PJ_SEEK_END:
        origin = SEEK_END;
        break;
    default:
        return PJ_EINVAL;
    }
    // fseek takes a long, so offsets a long cannot hold get PJ_ENOTSUP instead of being truncated.
    if (offset > LONG_MAX || offset < LONG_MIN) return PJ_ENOTSUP;
    errno = 0;
    if (std::fseek(stream(fd), static_cast<long>(offset), origin) != 0)
        return pjcompat::status_from_errno(errno);
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t) pj_file_getpos(pj_oshandle_t fd, pj_off_t* pos) {
    if (fd == nullptr || pos == nullptr) return PJ_EINVAL;
    errno = 0;
    // ftell returns -1 on failure, and that is the only case taken as an error.
    const long offset = std::ftell(stream(fd));
    if (offset < 0) return pjcompat::status_from_errno(errno);
    *pos = offset;
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t) pj_file_flush(pj_oshandle_t fd) {
    if (fd == nullptr) return PJ_EINVAL;
    errno = 0;
    if (std::fflush(stream(fd)) != 0) return pjcompat::status_from_errno(errno);
    return PJ_SUCCESS;
}
