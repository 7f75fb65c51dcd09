// What the tests need of the system beyond POSIX, in one place: each Linux
// or GNU call has its POSIX stand-in here, so that the tests build on
// macOS and the BSDs too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace files {

// pipe2: a pipe whose ends get the flags given (O_CLOEXEC, O_NONBLOCK).
int make_pipe(int ends[2], int flags);

// Closes every descriptor from first on, as a child does before exec.
void close_from(int first);

// The signal's short name without "SIG" ("TERM"), as sigabbrev_np gives it.
std::string signal_abbreviation(int sig);

// Is there a /proc of this process, as on Linux?
bool has_proc();

// Why a child cannot have a mount namespace of its own whose "/" (and all
// under it) is made private, so that what it mounts stays its own: "" when
// it can.  Root may do it, but not in a chroot whose "/" is no mount
// point, nor where the system refuses namespaces.  Asked once, of a child.
std::string no_private_mounts();

}  // namespace files
