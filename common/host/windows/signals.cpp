// The console's interrupts: Ctrl-C, Ctrl-Break, and the console closed,
// logged off or shut down.  Each comes on a thread of its own, takes the
// way out and ends the program; once the copy has its name, only after
// the banner.  Without a handler wine would end it with status 0, as
// though the copy had been made.
#include "common/host/windows/slot.h"

namespace dos::host::windows {

namespace {

// The status Windows gives a program that Ctrl-C ends.
constexpr UINT interrupted = 0xC000013Au;

constexpr DWORD sign_off_poll_ms = 10;  // how often a held interrupt looks for the banner

BOOL WINAPI on_interrupt(DWORD) {
    // Said first, so that a sign-off from here on leaves the end to this
    // thread, even one that comes before it is done with the naming.
    ::InterlockedExchange(&interrupt_came, 1);
    // Taken at once, or once a naming under way is over; a named copy
    // waits for its banner, which the main thread goes on to give.
    ::EnterCriticalSection(&provisional_lock);
    while (named_before_sign_off != 0) {
        ::LeaveCriticalSection(&provisional_lock);
        ::Sleep(sign_off_poll_ms);
        ::EnterCriticalSection(&provisional_lock);
    }
    way_out();
    // At once: the main thread must not go on writing or naming meanwhile.
    ::TerminateProcess(::GetCurrentProcess(), interrupted);
    return TRUE;
}

}  // namespace

void watch_interrupts() { ::SetConsoleCtrlHandler(on_interrupt, TRUE); }

}  // namespace dos::host::windows
