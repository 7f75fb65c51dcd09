// The terminal: whether it edits lines, the key test, and the key wait's
// modes with the way back.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <csignal>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace dos::host {

using namespace posix;

namespace {

constexpr int key_poll_ms = 100;  // how long one key test may wait

// The terminal as found, put back on every way out.
termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

int set_terminal(const termios& t) {
    int done;
    while ((done = ::tcsetattr(slots[0].fd, TCSANOW, &t)) != 0 && errno == EINTR) {
    }
    return done;
}

// The key wait's two modes, both unechoed; TCSANOW keeps what is already
// typed.  In line mode, with nothing to edit a line, the key that ends the
// terminal's input shows on its own, while any other key waits in the
// unfinished line; single-key mode shows that key.
enum class key_wait : unsigned char { lines, single_keys };

void key_wait_mode(key_wait mode) {
    termios t = saved_terminal;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | IEXTEN);
    if (mode == key_wait::lines) {
        t.c_lflag |= ICANON;
        t.c_cc[VERASE] = t.c_cc[VKILL] = _POSIX_VDISABLE;
    } else {
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    set_terminal(t);
}

// Does the terminal count its end-of-file key among the bytes waiting?
// macOS and the BSDs keep it in the queue of completed lines and count it
// (XNU's tty.c), as they count the newline of Enter; Linux counts neither
// it nor anything for it.  A build may say (the tests build one that counts
// it, to run that rule here).
#if !defined(EOL_END_OF_INPUT_COUNTED)
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__)
#define EOL_END_OF_INPUT_COUNTED 1
#else
#define EOL_END_OF_INPUT_COUNTED 0
#endif
#endif
constexpr int end_of_input_counted = EOL_END_OF_INPUT_COUNTED;

// In line mode, a terminal that can be read holds a completed line or the
// end of its input.  Left there, the end of the input would end the input
// of whoever reads the terminal next, the shell most of all: it is read.
// Where the system does not count it, a count of nothing tells it from a
// line.  Where it counts it as one, so that it cannot be told from Enter
// alone, the one is read: a read of nothing took the end of the input, and
// a byte read (Enter's) is given back to the terminal where it takes that
// (TIOCSTI), as the key left.
void take_end_of_input(int fd) {
#if defined(FIONREAD)
    int waiting = -1;
    unsigned char key;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0 || waiting > end_of_input_counted)
        return;
    if (::read(fd, &key, 1) == 1) {
#if defined(TIOCSTI)
        (void)::ioctl(fd, TIOCSTI, &key);
#endif
    }
#else
    (void)fd;
#endif
}

// The key test at the terminal: every key ends the wait, and only the one
// that ends the input is taken.  A stop puts the terminal back as it was
// found, and the next test takes the wait's mode up again from the
// terminal as it is then.  The modes change with the signals held: a
// change just after a stop would be taken for the terminal as found.
bool key_typed(int fd) {
    if (!terminal_changed) {
        const sigset_t before = block_watched_signals();
        const bool found = ::tcgetattr(fd, &saved_terminal) == 0;
        if (found) {
            terminal_changed = 1;  // first: a signal from here on puts it back
            key_wait_mode(key_wait::lines);
        }
        restore_signal_mask(before);
        if (!found) return wait_readable(fd, key_poll_ms) != 0;
    }
    const int got = wait_readable(fd, key_poll_ms);
    if (got > 0) take_end_of_input(fd);
    if (got != 0) return true;
    bool typed = false;
    const sigset_t before = block_watched_signals();
    if (terminal_changed) {
        key_wait_mode(key_wait::single_keys);
        typed = wait_readable(fd, 0) != 0;
        if (!typed) key_wait_mode(key_wait::lines);
    }
    restore_signal_mask(before);
    return typed;
}

}  // namespace

namespace posix {

void restore_terminal() {
    if (!terminal_changed) return;
    int saved_errno = errno;
    set_terminal(saved_terminal);
    terminal_changed = 0;
    errno = saved_errno;
}

}  // namespace posix

bool line_editing(int slot) {
    termios t;
    const slot_state& s = slots[slot];
    return s.fd >= 0 && ::tcgetattr(s.fd, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

bool input_ready(int slot) {
    const slot_state& s = slots[slot];
    // Bytes read and not taken are a key; a closed slot can never give one.
    if (s.fd < 0 || (!s.writing && s.next < s.length)) return true;
    if (slot == 0 && ::isatty(s.fd)) return key_typed(s.fd);
    // A descriptor that cannot be waited on can never give a key either.
    return wait_readable(s.fd, key_poll_ms) != 0;
}

}  // namespace dos::host
