// The console: whether it edits lines, the key test, and single-key mode,
// with the way back.  Its code pages are left as they are: what is written
// to it goes as wide characters, and what is typed is read so.
#include "common/host/windows/slot.h"

#include <winsock2.h>

namespace dos::host {

using namespace windows;

namespace {

constexpr DWORD key_poll_ms = 100;  // how long one key test may wait
constexpr DWORD pipe_poll_ms = 10;  // a pipe is looked at this often meanwhile
// How long a pipe that tells only what it holds, not whether it has ended,
// is watched before a read waits for its byte or its end.
constexpr DWORD pipe_watch_ms = 500;

// The console as found, put back on every way out.
HANDLE console_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
volatile LONG mode_changed = 0;

// A modifier or lock key pressed alone is no keystroke, as it was not on
// DOS: it gives nothing to read.
bool is_modifier(WORD key) {
    switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT:
    case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_LWIN:
    case VK_RWIN: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

bool is_key_press(const INPUT_RECORD& e) {
    return e.EventType == KEY_EVENT && e.Event.KeyEvent.bKeyDown &&
           !is_modifier(e.Event.KeyEvent.wVirtualKeyCode);
}

// Takes the console's events before the first key press (releases,
// modifiers, the mouse, focus and size changes) out of its queue, so that
// a wait for a key does not end on them again.  True when a key press is
// waiting; it stays.
bool key_press_waiting(HANDLE h) {
    INPUT_RECORD events[64];
    DWORD n = 0;
    if (!::PeekConsoleInputW(h, events, 64, &n)) return true;  // no console to wait on
    DWORD others = 0;
    while (others < n && !is_key_press(events[others])) ++others;
    DWORD taken;
    if (others != 0) ::ReadConsoleInputW(h, events, others, &taken);
    return others < n;
}

// The bytes waiting in a pipe that is no named pipe, as winsock's FIONREAD
// tells them: a socket's, and wine's for a POSIX pipe.  Winsock is loaded
// only when needed.  -1 when it does not tell.
long fionread(HANDLE h) {
    using startup_call = int(WSAAPI*)(WORD, WSADATA*);
    using ioctl_call = int(WSAAPI*)(SOCKET, long, u_long*);
    static ioctl_call ioctl = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        HMODULE winsock = ::LoadLibraryW(L"ws2_32.dll");
        auto startup = winsock != nullptr ? reinterpret_cast<startup_call>(reinterpret_cast<void*>(
                                                ::GetProcAddress(winsock, "WSAStartup")))
                                          : nullptr;
        WSADATA data;
        if (startup != nullptr && startup(MAKEWORD(2, 2), &data) == 0)
            ioctl = reinterpret_cast<ioctl_call>(
                reinterpret_cast<void*>(::GetProcAddress(winsock, "ioctlsocket")));
    }
    u_long n = 0;
    if (ioctl == nullptr || ioctl(reinterpret_cast<SOCKET>(h), FIONREAD, &n) != 0) return -1;
    return static_cast<long>(n);
}

// Would a read of the pipe give something now, or has it ended?  A named
// pipe is peeked at.  One that tells only how many bytes it holds is
// watched for a while; then, as a pipe that cannot be looked at at all, it
// is waited on with a read of one byte, which the slot then holds: its end
// must end the wait too.
bool pipe_ready(int slot) {
    const slot_state& s = slots[slot];
    static DWORD watched = 0;  // how long a pipe that tells no end was watched
    for (DWORD waited = 0;; waited += pipe_poll_ms) {
        DWORD available = 0;
        if (!::PeekNamedPipe(s.handle, nullptr, 0, nullptr, &available, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
            const long held = fionread(s.handle);
            if (held < 0 || watched >= pipe_watch_ms) break;
            available = static_cast<DWORD>(held);
            if (available == 0) watched += pipe_poll_ms;
        }
        if (available != 0) return true;
        if (waited >= key_poll_ms) return false;
        ::Sleep(pipe_poll_ms);
    }
    // Waits for a byte or the end of the input; either ends the wait.
    const unsigned char* at;
    (void)window(slot, 1, 1, &at);
    return true;
}

}  // namespace

namespace windows {

void restore_console() {
    if (::InterlockedExchange(&mode_changed, 0) != 0) ::SetConsoleMode(console_input, saved_mode);
}

}  // namespace windows

bool line_editing(int slot) {
    DWORD mode;
    const slot_state& s = slots[slot];
    return s.console && ::GetConsoleMode(s.handle, &mode) && (mode & ENABLE_LINE_INPUT) != 0;
}

bool input_ready(int slot) {
    slot_state& s = slots[slot];
    // Bytes read and not taken are a key; a closed slot can never give one.
    if (s.handle == INVALID_HANDLE_VALUE || (!s.writing && s.next < s.length)) return true;
    if (s.console) {
        if (slot == 0 && mode_changed == 0 && ::GetConsoleMode(s.handle, &saved_mode)) {
            // Marked first: an interrupt in between must still put it back.
            console_input = s.handle;
            mode_changed = 1;
            const DWORD single_key = saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT |
                                                                      ENABLE_ECHO_INPUT);
            if (!::SetConsoleMode(s.handle, single_key)) mode_changed = 0;
        }
        if (::WaitForSingleObject(s.handle, key_poll_ms) != WAIT_OBJECT_0) return false;
        return key_press_waiting(s.handle);
    }
    if (s.what == kind::pipe) return pipe_ready(slot);
    return true;  // a file or the null device: a read never waits
}

}  // namespace dos::host
