#include "tests/common/system.h"

#include <sys/stat.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>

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

std::string no_private_mounts() {
#if defined(__linux__)
    static const std::string why = [] {
        if (::geteuid() != 0) return std::string("a mount namespace of its own needs root");
        int report[2];
        if (make_pipe(report, O_CLOEXEC) != 0) return std::string("no pipe to ask a child");
        const pid_t child = ::fork();
        if (child == 0) {
            int step = 1;
            if (::unshare(CLONE_NEWNS) == 0) {
                step = 2;
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) ::_exit(0);
            }
            const int error[2] = {step, errno};
            (void)!::write(report[1], error, sizeof error);
            ::_exit(1);
        }
        ::close(report[1]);
        int error[2] = {0, 0}, status = -1;
        const bool told = ::read(report[0], error, sizeof error) == sizeof error;
        ::close(report[0]);
        if (child < 0 || ::waitpid(child, &status, 0) != child) return std::string("no child to ask");
        if (status == 0) return std::string();
        if (!told) return std::string("the child asked ended without an answer");
        return std::string(error[0] == 1 ? "no mount namespace of its own here (unshare: "
                                         : "\"/\" may not be made private here, as in a chroot "
                                           "whose \"/\" is no mount point (mount: ") +
               std::strerror(error[1]) + ")";
    }();
    return why;
#else
    return "no mount namespaces here";
#endif
}

}  // namespace files
