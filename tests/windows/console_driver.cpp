// Runs eolwiden on the console this driver shares with it and works the
// console's input queue directly: releases, mouse events and a modifier
// alone must not end the key wait, a key press must, and stay in the queue; the console's
// mode must be single-key during the wait and as it was after the program,
// also when Ctrl-C ends it, and so must its code pages.  Needs a console (wine makes one on a
// pseudo-terminal); says why it cannot run otherwise, with status 77.
//
// usage: console_driver EOLWIDEN.EXE FOLDER
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it takes.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\r\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

HANDLE input = nullptr;

INPUT_RECORD key(bool down, wchar_t c) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>(c >= L'a' && c <= L'z' ? c - 32 : c);
    r.Event.KeyEvent.uChar.UnicodeChar = c;
    return r;
}

INPUT_RECORD shift_alone() {
    INPUT_RECORD r = key(true, 0);
    r.Event.KeyEvent.wVirtualKeyCode = VK_SHIFT;
    r.Event.KeyEvent.dwControlKeyState = SHIFT_PRESSED;
    return r;
}

INPUT_RECORD mouse() {
    INPUT_RECORD r{};
    r.EventType = MOUSE_EVENT;
    r.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    return r;
}

void put(const INPUT_RECORD& r) {
    DWORD n;
    WriteConsoleInputW(input, &r, 1, &n);
}

bool wait_until(bool (*pred)(DWORD), DWORD arg, DWORD ms) {
    for (DWORD t = 0; t < ms; t += 20) {
        if (pred(arg)) return true;
        Sleep(20);
    }
    return pred(arg);
}

// Code pages that the programs would not choose, set before each run.
constexpr UINT input_cp = 850, output_cp = 437;

bool code_pages_as_set() { return GetConsoleCP() == input_cp && GetConsoleOutputCP() == output_cp; }

bool mode_is_not(DWORD m) {
    DWORD now;
    return GetConsoleMode(input, &now) && now != m;
}

PROCESS_INFORMATION start(const std::wstring& program, const std::wstring& folder,
                          const wchar_t* destination) {
    std::wstring line = L"\"" + program + L"\" in " + destination;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &si, &pi))
        std::printf("CreateProcessW failed: %lu\r\n", GetLastError());
    return pi;
}

DWORD finish(PROCESS_INFORMATION& pi, DWORD ms) {
    DWORD status = 12345;
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return status;
}

}  // namespace

// main rather than wmain: zig's start-up has no -municode.
int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) return 2;
    input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD found;
    if (!GetConsoleMode(input, &found)) {
        std::printf("no console\r\n");
        return 77;
    }
    // Ctrl-C below is for the program: the driver carries on.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    const std::wstring program = argv[1], folder = argv[2];

    FlushConsoleInputBuffer(input);
    SetConsoleCP(input_cp);
    SetConsoleOutputCP(output_cp);
    PROCESS_INFORMATION pi = start(program, folder, L"out1");
    check(wait_until(mode_is_not, found, 5000), "single-key mode during the key wait");
    put(key(false, L'x'));
    put(mouse());
    put(shift_alone());
    check(WaitForSingleObject(pi.hProcess, 1500) == WAIT_TIMEOUT,
          "a key release, a mouse event and Shift alone do not end the wait");
    put(key(true, L'k'));
    check(finish(pi, 5000) == 0, "a key press ends the wait, status 0");
    DWORD mode = 0;
    check(GetConsoleMode(input, &mode) && mode == found, "the console's mode put back at exit");
    check(code_pages_as_set(), "the code pages put back at exit");
    INPUT_RECORD left[8];
    DWORD n = 0;
    bool pressed = false;
    if (PeekConsoleInputW(input, left, 8, &n))
        for (DWORD i = 0; i < n; ++i)
            pressed |= left[i].EventType == KEY_EVENT && left[i].Event.KeyEvent.bKeyDown &&
                       left[i].Event.KeyEvent.uChar.UnicodeChar == L'k';
    check(pressed, "the key press is left in the queue");

    FlushConsoleInputBuffer(input);
    SetConsoleCP(input_cp);
    SetConsoleOutputCP(output_cp);
    pi = start(program, folder, L"out2");
    check(wait_until(mode_is_not, found, 5000), "single-key mode again");
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("cannot send Ctrl-C here: %lu\r\n", GetLastError());
        finish(pi, 0);
    } else {
        check(finish(pi, 5000) == 0xC000013Au, "Ctrl-C ends it with 0xC000013A");
        check(GetConsoleMode(input, &mode) && mode == found, "the console's mode put back after Ctrl-C");
        check(code_pages_as_set(), "the code pages put back after Ctrl-C");
    }
    FlushConsoleInputBuffer(input);
    return failures == 0 ? 0 : 1;
}
