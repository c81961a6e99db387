#pragma once

// What a command's background jobs write once Kestrune no longer reads it: Kestrune hands the
// read ends of the command's output pipes over the status socket (SCM_RIGHTS), and a process of
// the supervisor's own splices them to /dev/null until their writers are gone. The bytes never
// pass through Kestrune, nor through any process's memory.

#include <sys/types.h>

namespace kestrune::supervise {

// Forks the discarding process, which waits on `statusSocket` for the read ends and discards
// until every writer has closed them, then exits; it exits at once when Kestrune closes the
// socket without sending any. It dies with this process (SIGKILL as parent-death signal).
// Returns its pid, or -1.
pid_t startOutputDiscard(int statusSocket);

} // namespace kestrune::supervise
