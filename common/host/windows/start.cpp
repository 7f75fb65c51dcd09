// Start-up: the standard slots, the interrupts, and the command line.
#include "common/host/windows/slot.h"

#include <cstdlib>

#include "common/command_line.h"

namespace dos::host {

using namespace windows;

namespace {

// The command line as the system has it, in wide characters, split by the
// programs' own rules into UTF-8 words.  The run-time's own argv went
// through the ANSI code page, which loses every character outside it.
void command_line_words(int* argc, char*** argv) {
    const wchar_t* line = ::GetCommandLineW();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    char* utf8 = static_cast<char*>(std::malloc(static_cast<unsigned>(n)));
    char* text = static_cast<char*>(std::malloc(command_text_room(static_cast<unsigned>(n))));
    auto** words = static_cast<char**>(
        std::malloc(sizeof(char*) * command_word_room(static_cast<unsigned>(n))));
    if (utf8 == nullptr || text == nullptr || words == nullptr ||
        ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, n, nullptr, nullptr) != n) {
        std::free(utf8);
        std::free(text);
        std::free(words);
        return;  // the run-time's words, then
    }
    *argc = split_command_line(utf8, text, words);
    *argv = words;
    std::free(utf8);
}

}  // namespace

void start(int* argc, char*** argv, kind kinds[3], bool attached[3]) {
    static bool started = false;
    if (!started) ::InitializeCriticalSection(&provisional_lock);
    started = true;
    constexpr DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int slot = 0; slot < 3; ++slot) {
        HANDLE h = ::GetStdHandle(which[slot]);
        slots[slot] = slot_state{};
        attached[slot] = h != nullptr && h != INVALID_HANDLE_VALUE &&
                         (::GetFileType(h) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR);
        kinds[slot] = kind::device;
        if (!attached[slot]) continue;
        // Shared with whoever started the program: used as they are, and
        // read or written as asked, never gathered.
        bool console;
        kinds[slot] = kind_of(h, &console);
        slots[slot].handle = h;
        slots[slot].what = kinds[slot];
        slots[slot].console = console;
    }
    watch_interrupts();
    if (argc != nullptr && argv != nullptr) command_line_words(argc, argv);
}

}  // namespace dos::host
