// Signals, set up once at start: one that ends the program takes the way
// out first; a stop from the terminal puts the terminal back meanwhile.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <csignal>

namespace dos::host::posix {

namespace {

void set_action(int sig, void (*handler)(int));

void on_signal(int sig) {
    const int saved_errno = errno;
    if (sig == SIGTSTP)
        restore_terminal();  // the key wait takes it up again when continued
    else
        way_out();
    // The signal's own action, now: the end, or a stop.
    set_action(sig, SIG_DFL);
    ::raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Only a stop comes back here: carry on as before it.
    set_action(sig, on_signal);
    errno = saved_errno;
}

void set_action(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_mask = watched_signals();
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void watch_signals() {
    const sigset_t watched = watched_signals();
    for (int sig = 1; sig < signal_end(); ++sig) {
        struct sigaction before;
        if (sigismember(&watched, sig) != 1 || ::sigaction(sig, nullptr, &before) != 0) continue;
        // Ignored by the caller: it stays so.  Handled already: by whoever
        // embeds this layer, or by an earlier start.
        if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) continue;
        set_action(sig, on_signal);
    }
}

}  // namespace dos::host::posix
