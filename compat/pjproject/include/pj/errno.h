/* Status codes and their texts. Each library owns a range of codes; libraries above pjlib register
   a text handler for their range, which stays in place until the last pj_shutdown. */
#ifndef PJ_ERRNO_H
#define PJ_ERRNO_H

#include <pj/types.h>

PJ_BEGIN_DECL

#define PJ_ERR_MSG_SIZE 80

#define PJ_ERRNO_START 20000
#define PJ_ERRNO_SPACE_SIZE 50000
#define PJ_ERRNO_START_STATUS (PJ_ERRNO_START + PJ_ERRNO_SPACE_SIZE)
#define PJ_ERRNO_START_SYS (PJ_ERRNO_START_STATUS + PJ_ERRNO_SPACE_SIZE)
#define PJ_ERRNO_START_USER (PJ_ERRNO_START_SYS + PJ_ERRNO_SPACE_SIZE)

/* An OS error number as a status; 0 stays success. */
#define PJ_STATUS_FROM_OS(e) ((e) == 0 ? PJ_SUCCESS : (e) + PJ_ERRNO_START_SYS)
#define PJ_STATUS_TO_OS(e) ((e) == 0 ? 0 : (e)-PJ_ERRNO_START_SYS)

#define PJ_EUNKNOWN (PJ_ERRNO_START_STATUS + 1)
#define PJ_EPENDING (PJ_ERRNO_START_STATUS + 2)
#define PJ_ETOOMANYCONN (PJ_ERRNO_START_STATUS + 3)
#define PJ_EINVAL (PJ_ERRNO_START_STATUS + 4)
#define PJ_ENAMETOOLONG (PJ_ERRNO_START_STATUS + 5)
#define PJ_ENOTFOUND (PJ_ERRNO_START_STATUS + 6)
#define PJ_ENOMEM (PJ_ERRNO_START_STATUS + 7)
#define PJ_EBUG (PJ_ERRNO_START_STATUS + 8)
#define PJ_ETIMEDOUT (PJ_ERRNO_START_STATUS + 9)
#define PJ_ETOOMANY (PJ_ERRNO_START_STATUS + 10)
#define PJ_EBUSY (PJ_ERRNO_START_STATUS + 11)
#define PJ_ENOTSUP (PJ_ERRNO_START_STATUS + 12)
#define PJ_EINVALIDOP (PJ_ERRNO_START_STATUS + 13)
#define PJ_ECANCELLED (PJ_ERRNO_START_STATUS + 14)
#define PJ_EEXISTS (PJ_ERRNO_START_STATUS + 15)
#define PJ_EEOF (PJ_ERRNO_START_STATUS + 16)
#define PJ_ETOOBIG (PJ_ERRNO_START_STATUS + 17)
#define PJ_ERESOLVE (PJ_ERRNO_START_STATUS + 18)
#define PJ_ETOOSMALL (PJ_ERRNO_START_STATUS + 19)
#define PJ_EIGNORED (PJ_ERRNO_START_STATUS + 20)
#define PJ_EIPV6NOTSUP (PJ_ERRNO_START_STATUS + 21)
#define PJ_EAFNOTSUP (PJ_ERRNO_START_STATUS + 22)
#define PJ_EGONE (PJ_ERRNO_START_STATUS + 23)
#define PJ_ESOCKETSTOP (PJ_ERRNO_START_STATUS + 24)
#define PJ_ETRYAGAIN (PJ_ERRNO_START_STATUS + 25)

/* Writes the NUL-terminated text of a status into buf (cut to size - 1 characters). */
PJ_DECL(pj_str_t) pj_strerror(pj_status_t statcode, char* buf, pj_size_t bufsize);

typedef pj_str_t (*pj_error_callback)(pj_status_t e, char* msg, pj_size_t max);

/* Registers the text handler of [start, start + space); PJ_EEXISTS if it overlaps a registered
 * range. */
PJ_DECL(pj_status_t)
pj_register_strerror(pj_status_t start, pj_status_t space, pj_error_callback f);

PJ_DECL(pj_status_t) pj_get_os_error(void);

PJ_END_DECL

#endif
