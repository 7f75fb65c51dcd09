// The folder a new file is named in, held open from the making of the file
// to its naming: the file gets its name in that folder, whatever becomes
// of the names on the way to it meanwhile.
#include "common/host/windows/slot.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace dos::host::windows {

namespace {

// The path the system gives for what the handle is open on now, with the
// volume as its drive (VOLUME_NAME_DOS) or its device (VOLUME_NAME_NT, which
// every volume has, lettered or not), from malloc; nullptr when it gives
// none.
wchar_t* final_path(HANDLE h, DWORD volume) {
    const DWORD how = FILE_NAME_NORMALIZED | volume;
    const DWORD size = final_path_once(h, nullptr, 0, how);
    if (size == 0) return nullptr;
    auto* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * size));
    if (path != nullptr && final_path_once(h, path, size, how) >= size) {
        std::free(path);
        path = nullptr;
    }
    return path;
}

// The device path (VOLUME_NAME_NT) on the drive whose device it is: a RAM
// disk's drive (ImDisk, OSFMount) and a WinFsp or Dokan one have one,
// though the system gives no path with it.  In the \\?\ form, from
// malloc; or nullptr.
wchar_t* on_its_drive(const wchar_t* device_path) {
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const wchar_t drive[3] = {letter, L':', L'\0'};
        wchar_t device[512];
        if (::QueryDosDeviceW(drive, device, 512) == 0) continue;
        const std::size_t n = std::wcslen(device);
        if (n == 0 || std::wcsncmp(device_path, device, n) != 0 || device_path[n] != L'\\')
            continue;
        const std::size_t rest = std::wcslen(device_path + n);
        auto* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (6 + rest + 1)));
        if (path == nullptr) return nullptr;
        std::wmemcpy(path, L"\\\\?\\", 4);
        path[4] = letter;
        path[5] = L':';
        std::wmemcpy(path + 6, device_path + n, rest + 1);
        return path;
    }
    return nullptr;
}

// A path of what the handle is open on that every call takes: with the
// volume as its drive; where the system gives none, the device's path on
// the drive that is that device, or, on a volume without a drive, under
// \\?\GLOBALROOT.  All in the \\?\ form.  From malloc, or nullptr.
wchar_t* usable_path(HANDLE h) {
    wchar_t* path = final_path(h, VOLUME_NAME_DOS);
    if (path != nullptr) return path;
    wchar_t* device = final_path(h, VOLUME_NAME_NT);
    if (device == nullptr) return nullptr;
    path = on_its_drive(device);
    if (path == nullptr) {
        static const wchar_t root[] = L"\\\\?\\GLOBALROOT";
        constexpr std::size_t root_length = sizeof root / sizeof root[0] - 1;
        const std::size_t n = std::wcslen(device);
        path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (root_length + n + 1)));
        if (path != nullptr) {
            std::wmemcpy(path, root, root_length);
            std::wmemcpy(path + root_length, device, n + 1);
        }
    }
    std::free(device);
    return path;
}

// The folder's path and a last part in it: from malloc, or nullptr.
wchar_t* path_in(HANDLE folder, const wchar_t* last) {
    std::size_t n;
    wchar_t* prefix = folder_prefix(folder, &n);
    if (prefix == nullptr) return nullptr;
    const std::size_t length = std::wcslen(last);
    auto* full = static_cast<wchar_t*>(std::realloc(prefix, sizeof(wchar_t) * (n + length + 1)));
    if (full == nullptr) {
        std::free(prefix);
        return nullptr;
    }
    std::wmemcpy(full + n, last, length + 1);
    return full;
}

// The file's identity: its volume's serial number and its ID there.
bool identity_of(HANDLE h, FILE_ID_INFO* id) {
    if (::GetFileInformationByHandleEx(h, FileIdInfo, id, sizeof *id)) return true;
    // Older systems, and file systems without 128-bit IDs, give 64 bits.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    *id = FILE_ID_INFO{};
    id->VolumeSerialNumber = info.dwVolumeSerialNumber;
    const unsigned long long index =
        static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    std::memcpy(id->FileId.Identifier, &index, sizeof index);
    return true;
}

}  // namespace

wchar_t* folder_prefix(HANDLE folder, std::size_t* length) {
    wchar_t* path = usable_path(folder);
    if (path == nullptr) return nullptr;
    std::size_t n = std::wcslen(path);
    if (n != 0 && path[n - 1] == L'\\') {  // a drive's root
        *length = n;
        return path;
    }
    auto* with = static_cast<wchar_t*>(std::realloc(path, sizeof(wchar_t) * (n + 2)));
    if (with == nullptr) {
        std::free(path);
        return nullptr;
    }
    with[n] = L'\\';
    with[n + 1] = L'\0';
    *length = n + 1;
    return with;
}

HANDLE open_folder(const wchar_t* name, const wchar_t* last) {
    // All of the name before its last part, and "." for the folder itself:
    // "sub\." "C:." "\." "." alike.  A name in the \\?\ form is taken as
    // it stands, dots and all: its folder is the part before the last
    // separator, which a drive's root keeps.
    std::size_t folder = static_cast<std::size_t>(last - name);
    const bool literal = std::wcsncmp(name, L"\\\\?\\", 4) == 0;
    if (literal && folder > 1 && name[folder - 2] != L':') --folder;
    auto* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * (folder + 2)));
    if (path == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    std::wmemcpy(path, name, folder);
    path[folder] = literal ? L'\0' : L'.';
    path[folder + 1] = L'\0';
    // No access asked for: a folder one may only add files to opens too.
    HANDLE h = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD error = ::GetLastError();
    std::free(path);
    ::SetLastError(error);
    return h;
}

bool lies_in(HANDLE folder, HANDLE file, const wchar_t* last) {
    // The device's name is there for every volume; the form does not
    // matter, only that both are given alike.
    wchar_t* folder_path = final_path(folder, VOLUME_NAME_NT);
    wchar_t* found = final_path(file, VOLUME_NAME_NT);
    bool same = folder_path != nullptr && found != nullptr;
    if (same) {
        std::size_t n = std::wcslen(folder_path);
        if (n != 0 && folder_path[n - 1] == L'\\') --n;
        same = std::wcsncmp(found, folder_path, n) == 0 && found[n] == L'\\' &&
               std::wcscmp(found + n + 1, last) == 0;
    }
    std::free(folder_path);
    std::free(found);
    return same;
}

bool rename_in(HANDLE folder, HANDLE file, const wchar_t* last) {
    // Relative to the held folder, which follows it wherever it was moved.
    // Not every system takes that form (a share, wine, a reimplementation
    // of the call that makes the name a path of its own, FastFAT with some
    // names), whatever it answers; and one that renames may have read the
    // name as relative to the current folder.  So on any refusal, and
    // wherever the file did not go into the folder, the folder's own path.
    if (rename_handle(file, folder, last) && lies_in(folder, file, last)) return true;
    wchar_t* path = path_in(folder, last);
    if (path == nullptr) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bool renamed = rename_handle(file, nullptr, path);
    DWORD error = ::GetLastError();
    std::free(path);
    // The folder may have been moved meanwhile, and its path have led
    // elsewhere.
    if (renamed && !lies_in(folder, file, last)) {
        renamed = false;
        error = ERROR_PATH_NOT_FOUND;
    }
    ::SetLastError(error);
    return renamed;
}

bool unhide_in(HANDLE folder, HANDLE file, const wchar_t* last) {
    if (unhide_once(file)) return true;
    // A file system that takes no attributes through the handle: by its name.
    wchar_t* path = path_in(folder, last);
    const DWORD attributes = path != nullptr ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    bool shown = attributes != INVALID_FILE_ATTRIBUTES;
    if (shown && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
        DWORD now = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
        if (now == 0) now = FILE_ATTRIBUTE_NORMAL;
        shown = ::SetFileAttributesW(path, now) != 0;
    }
    std::free(path);
    return shown;
}

HANDLE open_in(HANDLE folder, const wchar_t* last) {
    wchar_t* path = path_in(folder, last);
    if (path == nullptr) return INVALID_HANDLE_VALUE;
    // A link is taken as itself: what is under the name, not what it leads to.
    HANDLE h = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::free(path);
    return h;
}

bool same_file(HANDLE a, HANDLE b) {
    FILE_ID_INFO one{}, other{};
    return identity_of(a, &one) && identity_of(b, &other) &&
           one.VolumeSerialNumber == other.VolumeSerialNumber &&
           std::memcmp(&one.FileId, &other.FileId, sizeof one.FileId) == 0;
}

}  // namespace dos::host::windows
