#include "tests/common/system.h"

#include <sys/stat.h>

namespace files {

int make_pipe(int ends[2], int flags) {
    if (::pipe(ends) != 0) return -1;
    for (int i = 0; i < 2; ++i) {
        if ((flags & O_CLOEXEC) && ::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) return -1;
        if ((flags & O_NONBLOCK) &&
            ::fcntl(ends[i], F_SETFL, ::fcntl(ends[i], F_GETFL) | O_NONBLOCK) != 0)
            return -1;
    }
    return 0;
}

void close_from(int first) {
    long last = ::sysconf(_SC_OPEN_MAX);
    if (last < 0 || last > 65536) last = 65536;
    for (int fd = first; fd < last; ++fd) ::close(fd);
}

std::string signal_abbreviation(int sig) {
    switch (sig) {
    case SIGHUP: return "HUP";
    case SIGINT: return "INT";
    case SIGQUIT: return "QUIT";
    case SIGILL: return "ILL";
    case SIGABRT: return "ABRT";
    case SIGFPE: return "FPE";
    case SIGKILL: return "KILL";
    case SIGSEGV: return "SEGV";
    case SIGPIPE: return "PIPE";
    case SIGALRM: return "ALRM";
    case SIGTERM: return "TERM";
    case SIGUSR1: return "USR1";
    case SIGUSR2: return "USR2";
    case SIGCHLD: return "CHLD";
    case SIGCONT: return "CONT";
    case SIGSTOP: return "STOP";
    case SIGTSTP: return "TSTP";
    case SIGTTIN: return "TTIN";
    case SIGTTOU: return "TTOU";
    case SIGBUS: return "BUS";
    case SIGPROF: return "PROF";
    case SIGSYS: return "SYS";
    case SIGTRAP: return "TRAP";
    case SIGURG: return "URG";
    case SIGVTALRM: return "VTALRM";
    case SIGXCPU: return "XCPU";
    case SIGXFSZ: return "XFSZ";
    default: return std::to_string(sig);
    }
}

bool has_proc() {
    struct stat st;
    return ::stat("/proc/self/fd", &st) == 0;
}

}  // namespace files
