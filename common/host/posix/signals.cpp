// Which signals the program watches, how their handler is set, and holding
// them off.  On Linux the C library keeps a few real-time signals for
// itself (glibc 32 and 33, musl 32 to 34) and refuses to set or block
// them, yet their default action ends the program as any other's: they
// are set and blocked through the system calls instead.  Those calls are
// Linux's own, outside POSIX: a build against POSIX alone asks for them
// here, in this file only, since the signals are there all the same.
#if defined(__linux__) && !defined(_GNU_SOURCE) && !defined(_DEFAULT_SOURCE)
#define _DEFAULT_SOURCE 1
#endif
#include "common/host/posix/slot.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__s390x__)
#define EOL_RAW_SIGNALS 1
#endif
#endif

namespace dos::host::posix {

bool is_watched(int sig) {
    switch (sig) {
    // Their default action is to go on, or they cannot be caught; SIGXFSZ
    // is ignored, so a write over the file-size limit fails instead.
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGKILL: case SIGSTOP:
    case SIGTTIN: case SIGTTOU: case SIGXFSZ:
#if defined(SIGWINCH)  // not in POSIX: Apple's headers hide it there
    case SIGWINCH:
#endif
// Discarded by default on macOS and the BSDs: the status request of
// Ctrl-T, and SIGIO.  Caught as if it ended the program, one would discard
// the copy under way and let the run go on to report it made.
#if defined(SIGINFO)
    case SIGINFO:
#endif
#if defined(SIGIO) && (defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
                       defined(__OpenBSD__) || defined(__DragonFly__))
    case SIGIO:
#endif
        return false;
    default:
        return true;
    }
}

namespace {

#if defined(EOL_RAW_SIGNALS)
// The kernel's record of a signal's action, the same on every Linux we
// build for: the handler, the flags, the return path into user space
// (set by the C library where the system needs one) and the mask.
constexpr unsigned long_bits = 8 * sizeof(unsigned long);
constexpr unsigned kernel_signals = 64;
constexpr unsigned kernel_mask_bytes = kernel_signals / 8;
struct kernel_action {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask[kernel_signals / long_bits];
};

// The C library's sigset_t begins with the kernel's mask, bit for bit.
void add_raw(sigset_t& set, int sig) {
    unsigned long words[kernel_signals / long_bits];
    std::memcpy(words, &set, sizeof words);
    words[(sig - 1) / long_bits] |= 1ul << (sig - 1) % long_bits;
    std::memcpy(&set, words, sizeof words);
}

int raw_mask(int how, const sigset_t* set, sigset_t* before) {
    return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, before, kernel_mask_bytes));
}

int raw_action(int sig, const kernel_action* action, kernel_action* before) {
    return static_cast<int>(::syscall(SYS_rt_sigaction, sig, action, before, kernel_mask_bytes));
}

// An action the C library set, as the kernel holds it: the pattern of
// those set past the library.
kernel_action pattern;
bool have_pattern = false;
#endif

int set_mask(int how, const sigset_t* set, sigset_t* before) {
#if defined(EOL_RAW_SIGNALS)
    return raw_mask(how, set, before);
#else
    return ::sigprocmask(how, set, before);
#endif
}

}  // namespace

int signal_end() {
#if defined(NSIG)
    return NSIG;
#elif defined(SIGRTMAX)
    return SIGRTMAX + 1;
#else
    return 65;
#endif
}

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < signal_end(); ++sig) {
        if (!is_watched(sig) || sigaddset(&set, sig) == 0) continue;
#if defined(EOL_RAW_SIGNALS)
        if (sig <= static_cast<int>(kernel_signals)) add_raw(set, sig);
#endif
    }
    return set;
}

sigset_t block_watched_signals() {
    const sigset_t set = watched_signals();
    sigset_t before;
    sigemptyset(&before);  // the system call fills only the kernel's part
    set_mask(SIG_BLOCK, &set, &before);
    return before;
}

void restore_signal_mask(const sigset_t& before) { set_mask(SIG_SETMASK, &before, nullptr); }

void unblock_signal(int sig) {
    sigset_t set;
    sigemptyset(&set);
    if (sigaddset(&set, sig) != 0) {
#if defined(EOL_RAW_SIGNALS)
        add_raw(set, sig);
#endif
    }
    set_mask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

// The mask held from the naming of a new file to the sign-off.
sigset_t before_naming;
volatile std::sig_atomic_t naming_held = 0;

}  // namespace

void hold_to_sign_off() {
    if (naming_held) return;
    before_naming = block_watched_signals();
    naming_held = 1;
}

void end_sign_off_hold() {
    if (!naming_held) return;
    naming_held = 0;
    restore_signal_mask(before_naming);
}

bool caller_left_default(int sig) {
    struct sigaction before;
    if (::sigaction(sig, nullptr, &before) == 0)
        return (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_DFL;
#if defined(EOL_RAW_SIGNALS)
    kernel_action raw;
    return sig <= static_cast<int>(kernel_signals) && raw_action(sig, nullptr, &raw) == 0 &&
           raw.handler == SIG_DFL;
#else
    return false;
#endif
}

void set_action(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_mask = watched_signals();
    sa.sa_flags = SA_RESTART;
    const bool by_library = ::sigaction(sig, &sa, nullptr) == 0;
#if defined(EOL_RAW_SIGNALS)
    // The library's action as the kernel holds it, its mask then widened
    // to the signals the library keeps: they too wait while one is handled.
    kernel_action raw;
    if (by_library && raw_action(sig, nullptr, &raw) == 0) {
        std::memcpy(raw.mask, &sa.sa_mask, sizeof raw.mask);
        raw_action(sig, &raw, nullptr);
        if (!have_pattern) pattern = raw;
        have_pattern = true;
    } else if (!by_library && have_pattern && sig <= static_cast<int>(kernel_signals)) {
        raw = pattern;
        raw.handler = handler;
        raw_action(sig, &raw, nullptr);
    }
#else
    (void)by_library;
#endif
}

void ignore_broken_pipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace dos::host::posix

namespace dos::host {

void signed_off() { posix::end_sign_off_hold(); }

}  // namespace dos::host
