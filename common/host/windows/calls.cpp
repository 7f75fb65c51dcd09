// The calls that a file system, another program for a moment, or the user
// may refuse or cut short, each made once as the system makes it: opening
// a file by path, its path, its deletion mark, its hidden attribute, its
// rename, its flush, and the console's read and write.  The retries and fallbacks
// around them are their callers'.  Alone in their file, with nothing of the
// host's own, so that a test build can link its own that refuse.
#include "common/host/windows/slot.h"

#include <cstdlib>
#include <cwchar>

namespace dos::host::windows {

HANDLE open_once(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                 DWORD attributes) {
    return ::CreateFileW(path, access, share, nullptr, disposition, attributes, nullptr);
}

DWORD final_path_once(HANDLE h, wchar_t* into, DWORD size, DWORD how) {
    return ::GetFinalPathNameByHandleW(h, into, size, how);
}

bool mark_once(HANDLE h, bool marked) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = marked ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

bool unhide_once(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION now{};
    if (!::GetFileInformationByHandle(h, &now)) return false;
    if (!(now.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) return true;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = now.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool rename_once(HANDLE file, HANDLE root, const wchar_t* name) {
    const std::size_t length = std::wcslen(name);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + sizeof(wchar_t) * length;
    auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, size));
    if (info == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(sizeof(wchar_t) * length);
    std::wmemcpy(info->FileName, name, length);
    ::SetLastError(ERROR_SUCCESS);
    bool renamed =
        ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
    DWORD error = ::GetLastError();
    // Some implementations fail without saying why.
    if (!renamed && error == ERROR_SUCCESS) error = ERROR_CALL_NOT_IMPLEMENTED;
    std::free(info);
    ::SetLastError(error);
    return renamed;
}

bool flush_once(HANDLE h) { return ::FlushFileBuffers(h) != 0; }

bool read_console_once(HANDLE h, wchar_t* into, DWORD n, DWORD* got) {
    ::SetLastError(ERROR_SUCCESS);
    return ::ReadConsoleW(h, into, n, got, nullptr) != 0;
}

bool write_console_once(HANDLE h, const wchar_t* from, DWORD n, DWORD* put) {
    return ::WriteConsoleW(h, from, n, put, nullptr) != 0;
}

}  // namespace dos::host::windows
