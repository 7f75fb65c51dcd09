// platform-check for Windows: tries, in a folder the user names, each call
// that the programs rely on, in the ways they make it, and prints one line
// for each: "holds", or what the system said.  For a first run on a new
// machine or file system, and a report of it.
//
// usage: platform-check FOLDER
// The calls themselves are the host's, each made once (calls.cpp).
#include "common/host/windows/slot.h"
// After windows.h, whose types it takes.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char name_and_version[] = "platform-check " EOL_VERSION;

// One line: what was tried, and "holds" or the system's answer.
void say(const char* what, bool held, DWORD error = 0, const std::wstring& more = L"") {
    std::printf("%s:%*s", what, static_cast<int>(48 - std::strlen(what)), "");
    if (held) {
        std::printf("holds");
    } else {
        wchar_t text[256] = L"";
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text, 256, nullptr);
        for (wchar_t* c = text; *c != L'\0'; ++c)
            if (*c == L'\r' || *c == L'\n') *c = L' ';
        std::printf("error %lu: %ls", error, text);
    }
    if (!more.empty()) std::printf(" (%ls)", more.c_str());
    std::printf("\r\n");
}

void say_error(const char* what) { say(what, false, ::GetLastError()); }

using namespace dos::host::windows;

std::wstring final_path(HANDLE h, DWORD how, DWORD* error) {
    wchar_t path[4096];
    const DWORD n = final_path_once(h, path, 4096, FILE_NAME_NORMALIZED | how);
    *error = ::GetLastError();
    return n == 0 || n >= 4096 ? std::wstring() : std::wstring(path, n);
}

bool rename_to(HANDLE file, HANDLE root, const std::wstring& name, DWORD* error) {
    const bool done = rename_once(file, root, name.c_str());
    *error = ::GetLastError();
    return done;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD file_access = GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES;

HANDLE make(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), file_access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
}

// Where the file is now, seen from the folder: its last part when it is
// in the folder, else its whole path.
std::wstring where(HANDLE folder, HANDLE file) {
    DWORD error;
    const std::wstring in = final_path(folder, VOLUME_NAME_NT, &error);
    const std::wstring at = final_path(file, VOLUME_NAME_NT, &error);
    if (!in.empty() && at.compare(0, in.size(), in) == 0 && at.size() > in.size() + 1 &&
        at[in.size()] == L'\\' && at.find(L'\\', in.size() + 1) == std::wstring::npos)
        return at.substr(in.size() + 1);
    return at;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::printf("usage: platform-check FOLDER\r\n");
        return 2;
    }
    const std::wstring given = argv[1];
    std::printf("%s on Windows, in %ls\r\n", name_and_version, given.c_str());

    HANDLE folder = ::CreateFileW(given.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        say_error("open the folder, no access asked");
        return 1;
    }
    say("open the folder, no access asked", true);

    DWORD error;
    const std::wstring dos = final_path(folder, VOLUME_NAME_DOS, &error);
    say("final path of the folder, with its drive", !dos.empty(), error, dos);
    const std::wstring nt = final_path(folder, VOLUME_NAME_NT, &error);
    say("final path of the folder, with its device", !nt.empty(), error, nt);
    if (!nt.empty()) {
        const std::wstring global = L"\\\\?\\GLOBALROOT" + nt;
        HANDLE h = ::CreateFileW(global.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        say("open the folder as \\\\?\\GLOBALROOT and device", h != INVALID_HANDLE_VALUE, ::GetLastError());
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        // The drive whose device the folder is on, as a RAM disk's has one
        // though the system gives no path with it.
        std::wstring letter;
        for (wchar_t drive = L'A'; drive <= L'Z' && letter.empty(); ++drive) {
            const wchar_t name[3] = {drive, L':', L'\0'};
            wchar_t target[1024];
            if (::QueryDosDeviceW(name, target, 1024) == 0) continue;
            const std::wstring device = target;
            if (nt.compare(0, device.size(), device) == 0 &&
                (nt.size() == device.size() || nt[device.size()] == L'\\'))
                letter = name;
        }
        say("a drive for the folder's device", !letter.empty(), ERROR_FILE_NOT_FOUND, letter);
    }
    const std::wstring base = !dos.empty() ? dos : L"\\\\?\\GLOBALROOT" + nt;
    const std::wstring stem = L".platform-check." + std::to_wstring(::GetCurrentProcessId());
    const std::wstring a = stem + L".a", b = stem + L".b", c = stem + L".c", d = stem + L".d";
    auto in_folder = [&](const std::wstring& last) { return base + L"\\" + last; };

    HANDLE file = make(in_folder(a));
    if (file == INVALID_HANDLE_VALUE) {
        say_error("make a hidden file by its \\\\?\\ path");
        return 1;
    }
    say("make a hidden file by its \\\\?\\ path", true);
    say("final path of the file, unmarked", where(folder, file) == a, ::GetLastError(), where(folder, file));

    FILE_ID_INFO id{};
    say("file ID, 128 bits (FileIdInfo)",
        ::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    say("file index, 64 bits", ::GetFileInformationByHandle(file, &info) != 0, ::GetLastError());
    DWORD written = 0;
    say("write to the file", ::WriteFile(file, "platform-check\r\n", 16, &written, nullptr) != 0,
        ::GetLastError());

    // Marked for deletion, as the programs' temporary is while it is made.
    const bool marked = mark_once(file, true);
    say("deletion mark set", marked, ::GetLastError());
    if (marked) {
        const std::wstring at = final_path(file, VOLUME_NAME_NT, &error);
        say("final path of a marked file", !at.empty(), error);
        say("flush a marked file", ::FlushFileBuffers(file) != 0, ::GetLastError());
        HANDLE again = ::CreateFileW(in_folder(a).c_str(), 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
        say("open a marked file by its name", again != INVALID_HANDLE_VALUE, ::GetLastError());
        if (again != INVALID_HANDLE_VALUE) ::CloseHandle(again);
        const bool renamed = rename_to(file, nullptr, in_folder(b), &error);
        say("rename a marked file by path", renamed, error);
        if (renamed) rename_to(file, nullptr, in_folder(a), &error);
        say("deletion mark taken off", mark_once(file, false), ::GetLastError());
    }

    // The rename relative to the held folder: where does the file go?
    const bool relative = rename_to(file, folder, b, &error);
    const std::wstring now = where(folder, file);
    if (relative && now == b) say("rename relative to the folder", true);
    else if (relative) say("rename relative to the folder", false, ERROR_SUCCESS, L"went to " + now);
    else say("rename relative to the folder", false, error);
    const bool by_path = rename_to(file, nullptr, in_folder(c), &error);
    say("rename by path, replacing nothing", by_path && where(folder, file) == c, error);
    HANDLE other = make(in_folder(d));
    if (other != INVALID_HANDLE_VALUE) {
        const bool over = rename_to(file, nullptr, in_folder(d), &error);
        say("rename onto a name taken is refused", !over && (error == ERROR_ALREADY_EXISTS ||
                                                             error == ERROR_FILE_EXISTS),
            over ? ERROR_SUCCESS : error, over ? L"it replaced the file" : L"");
        mark_once(other, true);
        ::CloseHandle(other);
    }
    say("take the hidden attribute off", unhide_once(file), ::GetLastError());
    say("flush the file", ::FlushFileBuffers(file) != 0, ::GetLastError());
    HANDLE writable_folder = ::CreateFileW(given.c_str(), GENERIC_WRITE, share_all, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (writable_folder == INVALID_HANDLE_VALUE) {
        say_error("flush the folder");
    } else {
        say("flush the folder", ::FlushFileBuffers(writable_folder) != 0, ::GetLastError());
        ::CloseHandle(writable_folder);
    }
    say("deletion mark set again, to remove it", mark_once(file, true), ::GetLastError());
    ::CloseHandle(file);
    say("the file gone with its handle",
        ::GetFileAttributesW(in_folder(c).c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::GetFileAttributesW(in_folder(a).c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::GetFileAttributesW(in_folder(b).c_str()) == INVALID_FILE_ATTRIBUTES,
        ERROR_SUCCESS);

    // A path longer than MAX_PATH, not in the \\?\ form: the programs'
    // manifest asks for long paths, which Windows 10 gives where the
    // system's LongPathsEnabled is set.
    const std::wstring plain = dos.rfind(L"\\\\?\\", 0) == 0 ? dos.substr(4) : dos;
    const std::wstring sub = stem + L"." + std::wstring(200, L'x');
    if (!plain.empty() && ::CreateDirectoryW(in_folder(sub).c_str(), nullptr)) {
        const std::wstring long_name = plain + L"\\" + sub + L"\\" + std::wstring(100, L'y');
        HANDLE longer = ::CreateFileW(long_name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        say("a path past 260 characters, plain form", longer != INVALID_HANDLE_VALUE,
            ::GetLastError());
        if (longer != INVALID_HANDLE_VALUE) ::CloseHandle(longer);
        ::RemoveDirectoryW(in_folder(sub).c_str());
    }

    // The console, where standard output is one: WriteFile in UTF-8 should
    // give the count of bytes, not of characters.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (::GetConsoleMode(out, &mode)) {
        const UINT cp = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
        DWORD put = 0;
        const char text[] = "\xc3\xa9\xc3\xa9 ";  // two characters of two bytes each, a blank
        ::WriteFile(out, text, 5, &put, nullptr);
        ::SetConsoleOutputCP(cp);
        say("console WriteFile in UTF-8 counts bytes", put == 5, ERROR_SUCCESS,
            L"gave " + std::to_wstring(put) + L" for 5");
    } else {
        std::printf("console WriteFile in UTF-8 counts bytes:         not a console\r\n");
    }
    ::CloseHandle(folder);
    return 0;
}
