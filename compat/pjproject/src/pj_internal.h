// Hooks between the pjlib parts of the compatibility layer; not part of the public headers.
#pragma once

#include <pj/types.h>

namespace pjcompat {

// Forgets every registered status-text handler (the last pj_shutdown does this).
void clear_error_handlers();
// Marks the calling thread as the one that logged last, as if pjlib's start-up line was written.
void log_mark_current_thread();
// errno as a status: errno + 120000, or -1 when errno is 0.
pj_status_t status_from_errno(int error);

} // namespace pjcompat
