// The terminal: whether it edits lines, the key test, and single-key mode
// with the way back.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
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

}  // namespace

namespace posix {

bool restore_terminal() {
    if (!terminal_changed) return false;
    int saved_errno = errno;
    set_terminal(saved_terminal);
    terminal_changed = 0;
    errno = saved_errno;
    return true;
}

void enter_single_key_mode() {
    termios t = saved_terminal;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Marked first: a signal in between must still put it back.  TCSANOW
    // keeps whatever is already typed.
    terminal_changed = 1;
    if (set_terminal(t) != 0) terminal_changed = 0;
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
    if (slot == 0 && !terminal_changed && ::isatty(s.fd) &&
        ::tcgetattr(s.fd, &saved_terminal) == 0)
        enter_single_key_mode();
    pollfd p{s.fd, POLLIN, 0};
    return ::poll(&p, 1, key_poll_ms) > 0;
}

}  // namespace dos::host
