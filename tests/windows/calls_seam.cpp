// Linked into test builds of the programs in place of the host's calls.cpp:
// the same calls, refused or slowed as the variable EOL_SEAM asks, so that
// a test meets what a file system, another program or the user may do.
// EOL_SEAM is a list of these, separated by commas:
//   flush_fails=data        the flushes before the rename fail, as a disk
//   flush_fails=name        that cannot take the data, or the name, would
//   slow_name_flush=MS      the flushes after the rename take MS ms
//   rename_refused=ERROR    every rename is refused with ERROR
//   relative_rename_refused=ERROR  a rename relative to a folder is
//   relative_rename_elsewhere      refused, or taken as a path of its own
//                                  (relative to the current folder)
//   marked_refuses          a file marked for deletion may only be closed:
//                           its path, rename, unhiding and flush are refused
//   no_dos_name             no path with a drive is given (a RAM disk's
//                           volume, a WinFsp or Dokan drive), only the
//                           device's
//   unhide_refused          the hidden attribute cannot be taken off
//                           through the handle
//   in_use_ms=MS            each open, mark and rename is refused as a
//                           sharing violation for MS ms from its first try
//   made_elsewhere=FOLDER   a new file is made in the subfolder FOLDER of
//                           the folder its path names
//   console_read_aborted=N  the first N reads of the console end with
//                           nothing read, as Ctrl-C ends them
//   slow_console_ms=MS      each write to the console takes MS ms first
#include "common/host/windows/slot.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace dos::host::windows {

namespace {

struct seam {
    const char* flush_fails = "";
    DWORD slow_name_flush = 0;
    DWORD rename_refused = 0;
    DWORD relative_rename_refused = 0;
    bool relative_rename_elsewhere = false;
    bool marked_refuses = false;
    bool no_dos_name = false;
    bool unhide_refused = false;
    DWORD in_use_ms = 0;
    wchar_t made_elsewhere[64] = L"";
    DWORD console_read_aborted = 0;
    DWORD slow_console_ms = 0;
};

char text[512];

const seam& asked() {
    static seam s;
    static bool read = false;
    if (read) return s;
    read = true;
    if (::GetEnvironmentVariableA("EOL_SEAM", text, sizeof text) >= sizeof text) return s;
    for (char* item = std::strtok(text, ","); item != nullptr; item = std::strtok(nullptr, ",")) {
        char* value = std::strchr(item, '=');
        if (value != nullptr) *value++ = '\0';
        const DWORD n = value != nullptr ? std::strtoul(value, nullptr, 10) : 0;
        if (std::strcmp(item, "flush_fails") == 0) s.flush_fails = value;
        else if (std::strcmp(item, "slow_name_flush") == 0) s.slow_name_flush = n;
        else if (std::strcmp(item, "rename_refused") == 0) s.rename_refused = n;
        else if (std::strcmp(item, "relative_rename_refused") == 0) s.relative_rename_refused = n;
        else if (std::strcmp(item, "relative_rename_elsewhere") == 0) s.relative_rename_elsewhere = true;
        else if (std::strcmp(item, "marked_refuses") == 0) s.marked_refuses = true;
        else if (std::strcmp(item, "no_dos_name") == 0) s.no_dos_name = true;
        else if (std::strcmp(item, "unhide_refused") == 0) s.unhide_refused = true;
        else if (std::strcmp(item, "in_use_ms") == 0) s.in_use_ms = n;
        else if (std::strcmp(item, "made_elsewhere") == 0 && value != nullptr)
            ::MultiByteToWideChar(CP_UTF8, 0, value, -1, s.made_elsewhere, 64);
        else if (std::strcmp(item, "console_read_aborted") == 0) s.console_read_aborted = n;
        else if (std::strcmp(item, "slow_console_ms") == 0) s.slow_console_ms = n;
    }
    return s;
}

HANDLE marked_file = nullptr;  // the file marked for deletion (one to a run)
bool renamed = false;          // it has had its rename

bool marked(HANDLE h) { return asked().marked_refuses && h == marked_file; }

// A call refused as in use for in_use_ms from its first try: each kind of
// call has its own time, which starts again once it has gone through.
enum call_kind { open_call, mark_call, rename_call, call_kinds };
ULONGLONG first_try[call_kinds];

bool in_use(call_kind k) {
    if (asked().in_use_ms == 0) return false;
    const ULONGLONG now = ::GetTickCount64();
    if (first_try[k] == 0) first_try[k] = now;
    if (now - first_try[k] < asked().in_use_ms) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return true;
    }
    first_try[k] = 0;
    return false;
}

bool refused(DWORD error) {
    ::SetLastError(error);
    return false;
}

}  // namespace

HANDLE open_once(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                 DWORD attributes) {
    if (in_use(open_call)) return INVALID_HANDLE_VALUE;
    wchar_t elsewhere[1024];
    const wchar_t* last = std::wcsrchr(path, L'\\');
    if (disposition == CREATE_NEW && asked().made_elsewhere[0] != L'\0' && last != nullptr &&
        std::wcslen(path) + 64 < 1024) {
        const std::size_t folder = static_cast<std::size_t>(last - path) + 1;
        std::wmemcpy(elsewhere, path, folder);
        std::wcscpy(elsewhere + folder, asked().made_elsewhere);
        std::wcscat(elsewhere, last);
        path = elsewhere;
    }
    return ::CreateFileW(path, access, share, nullptr, disposition, attributes, nullptr);
}

DWORD final_path_once(HANDLE h, wchar_t* into, DWORD size, DWORD how) {
    if (marked(h) || (asked().no_dos_name && (how & VOLUME_NAME_NT) == 0)) {
        ::SetLastError(marked(h) ? ERROR_ACCESS_DENIED : ERROR_INVALID_FUNCTION);
        return 0;
    }
    return ::GetFinalPathNameByHandleW(h, into, size, how);
}

bool mark_once(HANDLE h, bool mark) {
    if (in_use(mark_call)) return false;
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = mark ? TRUE : FALSE;
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info)) return false;
    if (mark) marked_file = h;
    else if (h == marked_file) marked_file = nullptr;
    return true;
}

bool unhide_once(HANDLE h) {
    if (asked().unhide_refused) return refused(ERROR_INVALID_PARAMETER);
    if (marked(h)) return refused(ERROR_ACCESS_DENIED);
    BY_HANDLE_FILE_INFORMATION now{};
    if (!::GetFileInformationByHandle(h, &now)) return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = now.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool rename_once(HANDLE file, HANDLE root, const wchar_t* name) {
    if (in_use(rename_call)) return false;
    if (asked().rename_refused != 0) return refused(asked().rename_refused);
    if (root != nullptr && asked().relative_rename_refused != 0)
        return refused(asked().relative_rename_refused);
    if (marked(file)) return refused(ERROR_ACCESS_DENIED);
    wchar_t current[1024];
    if (root != nullptr && asked().relative_rename_elsewhere) {
        // The name as a path of its own: in the current folder.
        const DWORD n = ::GetCurrentDirectoryW(1024, current);
        if (n == 0 || n + std::wcslen(name) + 2 >= 1024) return refused(ERROR_INVALID_PARAMETER);
        std::wcscat(current, L"\\");
        std::wcscat(current, name);
        name = current;
        root = nullptr;
    }
    const std::size_t length = std::wcslen(name);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + sizeof(wchar_t) * length;
    auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, size));
    if (info == nullptr) return refused(ERROR_NOT_ENOUGH_MEMORY);
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(sizeof(wchar_t) * length);
    std::wmemcpy(info->FileName, name, length);
    const bool done =
        ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
    const DWORD error = ::GetLastError();
    std::free(info);
    if (done) renamed = true;
    ::SetLastError(error);
    return done;
}

bool flush_once(HANDLE h) {
    if (marked(h)) return refused(ERROR_ACCESS_DENIED);
    if (std::strcmp(asked().flush_fails, renamed ? "name" : "data") == 0)
        return refused(ERROR_IO_DEVICE);
    if (renamed && asked().slow_name_flush != 0) ::Sleep(asked().slow_name_flush);
    return ::FlushFileBuffers(h) != 0;
}

bool read_console_once(HANDLE h, wchar_t* into, DWORD n, DWORD* got) {
    static DWORD aborted = 0;
    if (aborted < asked().console_read_aborted) {
        ++aborted;
        *got = 0;
        ::SetLastError(ERROR_OPERATION_ABORTED);
        return true;
    }
    ::SetLastError(ERROR_SUCCESS);
    return ::ReadConsoleW(h, into, n, got, nullptr) != 0;
}

bool write_console_once(HANDLE h, const wchar_t* from, DWORD n, DWORD* put) {
    if (asked().slow_console_ms != 0) ::Sleep(asked().slow_console_ms);
    return ::WriteConsoleW(h, from, n, put, nullptr) != 0;
}

}  // namespace dos::host::windows
