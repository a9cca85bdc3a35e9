/* File queries by name. */
#ifndef PJ_FILE_ACCESS_H
#define PJ_FILE_ACCESS_H

#include <pj/types.h>

PJ_BEGIN_DECL

/* True when stat() succeeds; a directory also exists. */
PJ_DECL(pj_bool_t) pj_file_exists(const char* filename);
/* Size from stat(), or -1 on failure. */
PJ_DECL(pj_off_t) pj_file_size(const char* filename);
PJ_DECL(pj_status_t) pj_file_delete(const char* filename);

PJ_END_DECL

#endif
