// The console's interrupts: Ctrl-C, Ctrl-Break, and the console closed,
// logged off or shut down.  Each comes on a thread of its own, takes the
// way out and ends the program.  Without a handler wine would end it with
// status 0, as though the copy had been made.
#include "common/host/windows/slot.h"

namespace dos::host::windows {

namespace {

// The status Windows gives a program that Ctrl-C ends.
constexpr UINT interrupted = 0xC000013Au;

BOOL WINAPI on_interrupt(DWORD) {
    way_out();
    // At once: the main thread must not go on writing or naming meanwhile.
    ::TerminateProcess(::GetCurrentProcess(), interrupted);
    return TRUE;
}

}  // namespace

void watch_interrupts() { ::SetConsoleCtrlHandler(on_interrupt, TRUE); }

}  // namespace dos::host::windows
