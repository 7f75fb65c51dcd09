// Provisional files: made under a hidden temporary name in the
// destination's folder and marked for deletion, so that the system removes
// them on every way out (a kill included) until a good close renames them,
// without replacing, and takes the mark off again.
//
// FILE_FLAG_DELETE_ON_CLOSE cannot be taken back, so the mark is the
// file's disposition instead; MoveFileExW would replace a dangling link
// under the name, so the rename goes through the open handle.
#include "common/host/windows/slot.h"
#include "common/host/temporary_name.h"

#include <cstdlib>
#include <cwchar>

namespace dos::host {

using namespace windows;

publishing strongest_publishing() { return publishing::temporary_rename; }

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/' || c == L':'; }

bool set_deletion_mark(HANDLE h, bool marked) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = marked ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

unsigned long long fresh_seed() {
    static unsigned long long count = 0;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) * 2654435761ull ^
                              static_cast<unsigned long long>(::GetCurrentProcessId()) << 20 ^
                              ++count * 40503ull;
    return seed * 6364136223846793005ull + 1442695040888963407ull;
}

// FOLDER.NAME.XXXXXX, where FOLDER is all of name before last.
wchar_t* temporary_name(const wchar_t* name, const wchar_t* last, unsigned long long seed) {
    const std::size_t folder = static_cast<std::size_t>(last - name);
    const std::size_t length = std::wcslen(last);
    auto* t = static_cast<wchar_t*>(
        std::malloc(sizeof(wchar_t) * (folder + temporary_length(length) + 1)));
    if (t == nullptr) return nullptr;
    std::wmemcpy(t, name, folder);
    dos::host::temporary_name(last, length, seed, t + folder);
    return t;
}

// Is anything under the name: a file, a folder, a link of either kind,
// dangling or not, a device?  Gives the attributes, INVALID_FILE_ATTRIBUTES
// when nothing is there or the name cannot be looked at (the error then
// says).  A device's name (NUL, CON, COM1 ...) is there in every folder:
// the system makes it a path of its device space; nothing is opened to
// find that out.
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

bool name_taken(const char* name) {
    wchar_t* wide = wide_name(name);
    if (wide == nullptr) return false;
    const DWORD attributes = what_is_there(wide);
    const bool taken = attributes != INVALID_FILE_ATTRIBUTES && !leads_to_folder(wide, attributes);
    std::free(wide);
    return taken;
}

open_result create_new(int slot, const char* name, unsigned) {
    wchar_t* wide = wide_name(name);
    if (wide == nullptr) return {failure::denied, kind::file, false};
    open_result r{failure::denied, kind::file, false};
    const DWORD attributes = what_is_there(wide);
    const wchar_t* last = wide + std::wcslen(wide);
    while (last != wide && !is_separator(last[-1])) --last;
    wchar_t* temporary = nullptr;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A name in any form exists; a folder, or a link to one, is no file.
        r.why = leads_to_folder(wide, attributes) ? failure::denied : failure::exists;
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        r.why = failure_of(::GetLastError());
    } else if (*last == L'\0' || std::wcscmp(last, L".") == 0 || std::wcscmp(last, L"..") == 0) {
        r.why = failure::denied;
    } else {
        ::EnterCriticalSection(&provisional_lock);
        for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
            std::free(temporary);
            temporary = temporary_name(wide, last, fresh_seed());
            if (temporary == nullptr) break;
            h = ::CreateFileW(temporary, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
                ::GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (h == INVALID_HANDLE_VALUE) {
            r.why = failure_of(::GetLastError());
            if (r.why == failure::exists) r.why = failure::denied;
        } else if (!set_deletion_mark(h, true)) {
            // Without the mark a kill would leave it: not to be used.
            ::CloseHandle(h);
            ::DeleteFileW(temporary);
        } else if ((r = attach(slot, h)).why == failure::none) {
            slot_state& s = slots[slot];
            s.pending = true;
            const std::size_t length = std::wcslen(last) + 1;
            s.last = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * length));
            if (s.last != nullptr) {
                std::wmemcpy(s.last, last, length);
            } else {
                leave_out(s);
                s = slot_state{};
                r.why = failure::denied;
            }
        }
        ::LeaveCriticalSection(&provisional_lock);
    }
    std::free(temporary);
    std::free(wide);
    r.read_only = false;
    return r;
}

namespace windows {

failure publish(slot_state& s) {
    if (!::FlushFileBuffers(s.handle)) return failure::lost;
    // A name without a folder renames within the file's own folder.
    const std::size_t length = std::wcslen(s.last);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + sizeof(wchar_t) * length;
    auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, size));
    if (info == nullptr) return failure::denied;
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(sizeof(wchar_t) * length);
    std::wmemcpy(info->FileName, s.last, length);
    failure why = failure::none;
    ::EnterCriticalSection(&provisional_lock);
    if (!::SetFileInformationByHandle(s.handle, FileRenameInfo, info, static_cast<DWORD>(size))) {
        const DWORD error = ::GetLastError();
        why = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? failure::exists
                                                                          : failure::denied;
    } else if (!set_deletion_mark(s.handle, false)) {
        why = failure::denied;  // it goes at the close, under its name
    } else {
        s.pending = false;
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(s.handle, FileBasicInfo, &basic, sizeof basic);
    }
    ::LeaveCriticalSection(&provisional_lock);
    std::free(info);
    return why;
}

void leave_out(slot_state& s) {
    // Marked for deletion: it goes with its last handle.
    if (s.handle != INVALID_HANDLE_VALUE) ::CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    s.pending = false;
}

}  // namespace windows

}  // namespace dos::host
