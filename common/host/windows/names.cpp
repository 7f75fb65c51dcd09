// What is under a name, and which names the system can make a file under.
//
// Win32 reads a name before the file system sees it: a device's name (NUL,
// COM1, NUL.txt, "con .c") means the device in every folder; a colon
// names a stream of a file; dots and blanks at the end are dropped.  So a
// name is judged as Win32 will read it, with one rule for the existence
// test and for the creation.
#include "common/host/windows/slot.h"

#include <cstdlib>
#include <cwchar>

namespace dos::host {

using namespace windows;

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Where a drive's letter and colon end ("C:", "\\?\C:"), or 0.
std::size_t drive_prefix(const wchar_t* name) {
    std::size_t at = 0;
    if (is_separator(name[0]) && is_separator(name[1]) && (name[2] == L'?' || name[2] == L'.') &&
        is_separator(name[3]))
        at = 4;
    return is_letter(name[at]) && name[at + 1] == L':' ? at + 2 : 0;
}

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// The devices Win32 finds in every folder; a digit 1 to 9 or a superscript
// one, two or three follows COM and LPT.
bool device_word(const wchar_t* word, std::size_t n) {
    static const wchar_t* const plain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* p : plain) {
        std::size_t i = 0;
        while (i < n && p[i] != L'\0' && upper(word[i]) == p[i]) ++i;
        if (i == n && p[i] == L'\0') return true;
    }
    if (n != 4) return false;
    const bool port = (upper(word[0]) == L'C' && upper(word[1]) == L'O' && upper(word[2]) == L'M') ||
                      (upper(word[0]) == L'L' && upper(word[1]) == L'P' && upper(word[2]) == L'T');
    const wchar_t d = word[3];
    return port && ((d >= L'1' && d <= L'9') || d == 0x00B9 || d == 0x00B2 || d == 0x00B3);
}

// Does Win32 take the last part for a device in every folder: a device's
// word in any case, with any extension, dots and blanks at the end
// dropped (NUL, nul.txt, "Aux .c", "CON.")?
bool names_a_device(const wchar_t* last) {
    std::size_t n = std::wcslen(last);
    while (n != 0 && (last[n - 1] == L'.' || last[n - 1] == L' ')) --n;
    std::size_t word = 0;
    while (word < n && last[word] != L'.') ++word;  // NUL.txt is NUL
    while (word != 0 && last[word - 1] == L' ') --word;
    return device_word(last, word);
}

// Is anything under the name, to the system: a file, a folder, a link of
// either kind, dangling or not, a device?  The attributes, or
// INVALID_FILE_ATTRIBUTES when nothing is there or the name cannot be
// looked at (the error then says).  Nothing is opened to find a device.
DWORD what_is_there(const wchar_t* name) {
    const DWORD attributes = ::GetFileAttributesW(name);
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD error = ::GetLastError();
    wchar_t full[16];
    const DWORD n = ::GetFullPathNameW(name, 16, full, nullptr);
    if (n > 4 && n < 16 && std::wcsncmp(full, L"\\\\.\\", 4) == 0) return FILE_ATTRIBUTE_DEVICE;
    ::SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
}

// A folder, or a link that leads to one.
bool leads_to_folder(const wchar_t* name, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    HANDLE h = ::CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;  // a dangling link is no folder
    BY_HANDLE_FILE_INFORMATION info{};
    const bool folder = ::GetFileInformationByHandle(h, &info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    return folder;
}

}  // namespace

namespace windows {

const wchar_t* last_part(const wchar_t* name) {
    const wchar_t* last = name + std::wcslen(name);
    const wchar_t* first = name + drive_prefix(name);
    while (last != first && !is_separator(last[-1])) --last;
    return last;
}

bool system_can_make(const wchar_t* name, const wchar_t* last) {
    for (const wchar_t* c = name + drive_prefix(name); *c != L'\0'; ++c)
        if (*c == L':') return false;  // a stream of a file
    const std::size_t n = std::wcslen(last);
    if (n == 0 || last[n - 1] == L'.' || last[n - 1] == L' ') return false;
    return true;
}

failure what_is_under(const wchar_t* name) {
    if (names_a_device(last_part(name))) return failure::exists;
    const DWORD attributes = what_is_there(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? failure::none : failure_of(error);
    }
    // Anything in any form exists; a folder, or a link to one, is no file.
    return leads_to_folder(name, attributes) ? failure::denied : failure::exists;
}

}  // namespace windows

bool name_taken(const char* name) {
    wchar_t* wide = wide_name(name);
    if (wide == nullptr) return false;
    const bool taken = what_is_under(wide) == failure::exists;
    std::free(wide);
    return taken;
}

}  // namespace dos::host
