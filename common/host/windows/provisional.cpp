// The life of a provisional file: made under a hidden temporary name in the
// destination's folder, which is held open, and marked for deletion, so
// that the system removes it on every way out (a kill included) until a
// good close names it in that folder, without replacing.
//
// FILE_FLAG_DELETE_ON_CLOSE cannot be taken back, so the mark is the
// file's disposition instead; MoveFileExW would replace a dangling link
// under the name, so the rename goes through the open handle.  A file
// marked for deletion may only be closed, by the old driver documentation,
// and Windows 7 gives no path for it: its path is asked before it is
// marked, and the mark comes off before the rename, the attributes and the
// flush of its name, as LLVM's TempFile::keep does.  Before the sign-off
// the file under the name must be the one the run holds: same volume, same
// file ID.
#include "common/host/windows/slot.h"
#include "common/host/temporary_name.h"

#include <cstdlib>
#include <cwchar>

namespace dos::host {

using namespace windows;

publishing strongest_publishing() { return publishing::temporary_rename; }

namespace {

unsigned long long fresh_seed() {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return temporary_seed(static_cast<unsigned long long>(now.QuadPart),
                          static_cast<unsigned long long>(::GetCurrentProcessId()));
}

// Makes a fresh temporary in the held folder, by its own path (in the
// \\?\ form: the temporary's name is longer than the name), found there
// and then marked for deletion.  The handle and, in *temporary_name, its
// path from malloc; or INVALID_HANDLE_VALUE with the reason in *why.
HANDLE make_temporary(const wchar_t* last, HANDLE folder, wchar_t** temporary_name,
                      failure* why) {
    std::size_t length;
    wchar_t* prefix = folder_prefix(folder, &length);
    if (prefix == nullptr) {
        *why = failure::denied;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    wchar_t* temporary = fresh_temporary(
        prefix, length, last, fresh_seed,
        [&](const wchar_t* t) {
            h = open_path(t, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
            return h != INVALID_HANDLE_VALUE ? failure::none : failure_of(::GetLastError());
        },
        why);
    std::free(prefix);
    if (temporary == nullptr) {
        if (*why == failure::exists) *why = failure::denied;  // every fresh name taken
        return INVALID_HANDLE_VALUE;
    }
    *why = failure::denied;
    if (!lies_in(folder, h, temporary + length)) {
        // Made elsewhere (the folder's path led to another meanwhile):
        // marked, it goes with its handle.
        (void)set_deletion_mark(h, true);
        ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    } else if (!set_deletion_mark(h, true)) {
        // Without the mark a kill would leave it: not to be used.  Marked
        // through a second handle if that is seen to be on it, so that
        // nothing put under its name meanwhile goes.
        HANDLE again = open_path(temporary, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        if (again != INVALID_HANDLE_VALUE) {
            if (same_file(again, h)) (void)set_deletion_mark(again, true);
            ::CloseHandle(again);
        }
        ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    if (h != INVALID_HANDLE_VALUE) *temporary_name = temporary;
    else std::free(temporary);
    return h;
}

bool name_taken_error(DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Is the file under last in the held folder this run's?  Not known when it
// cannot be opened.
enum class holder : unsigned char { this_run, another, not_known };

holder holder_of(const slot_state& s, const wchar_t* last) {
    HANDLE h = open_in(s.folder, last);
    if (h == INVALID_HANDLE_VALUE) return holder::not_known;
    const bool own = same_file(h, s.handle);
    ::CloseHandle(h);
    return own ? holder::this_run : holder::another;
}

// Renames the provisional file, no longer marked, to its own name in the
// held folder, and shows it.  A system that renames by path (wine) renames
// whatever is under the temporary's name: another's file moved there is
// left there instead.
failure name(slot_state& s) {
    if (holder_of(s, last_part(s.temporary)) == holder::another) return failure::lost;
    if (!rename_in(s.folder, s.handle, s.last))
        return name_taken_error(::GetLastError()) ? failure::exists : failure::denied;
    return unhide_in(s.folder, s.handle, s.last) ? failure::none : failure::denied;
}

}  // namespace

open_result create_new(int slot, const char* name, unsigned) {
    open_result r{failure::denied, kind::file, false};
    wchar_t* wide = wide_name(name);
    if (wide == nullptr) return r;
    const wchar_t* last = last_part(wide);
    const std::size_t length = std::wcslen(last) + 1;
    auto* own_name = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * length));
    HANDLE folder = INVALID_HANDLE_VALUE;
    r.why = what_is_under(wide);
    if (r.why == failure::none && (!system_can_make(wide, last) || own_name == nullptr))
        r.why = failure::denied;
    if (r.why == failure::none) {
        folder = open_folder(wide, last);
        if (folder == INVALID_HANDLE_VALUE) r.why = failure_of(::GetLastError());
    }
    if (r.why == failure::none) {
        std::wmemcpy(own_name, last, length);
        ::EnterCriticalSection(&provisional_lock);
        wchar_t* temporary = nullptr;
        HANDLE h = make_temporary(last, folder, &temporary, &r.why);
        if (h != INVALID_HANDLE_VALUE && (r = attach(slot, h)).why == failure::none) {
            slot_state& s = slots[slot];
            s.pending = true;
            s.folder = folder;
            s.last = own_name;
            s.temporary = temporary;
            folder = INVALID_HANDLE_VALUE;
            own_name = nullptr;
            temporary = nullptr;
        }
        std::free(temporary);
        ::LeaveCriticalSection(&provisional_lock);
    }
    if (folder != INVALID_HANDLE_VALUE) ::CloseHandle(folder);
    std::free(own_name);
    std::free(wide);
    r.read_only = false;
    return r;
}

namespace windows {

failure publish(slot_state& s) {
    // The data first, while the file is marked, so that an interrupt or a
    // disk that cannot take them meanwhile still leaves nothing.  A system
    // that refuses the flush of a marked file is asked again once the mark
    // is off.
    const bool flushed = flush_once(s.handle);
    const bool ask_again = !flushed && ::GetLastError() == ERROR_ACCESS_DENIED;
    ::EnterCriticalSection(&provisional_lock);
    // From here to the naming, a kill leaves the hidden temporary; any
    // failure marks the file again, and it goes at the close.
    bool marked = true;
    failure why = failure::none;
    if (!flushed && !ask_again) why = failure::lost;
    else if (!set_deletion_mark(s.handle, false)) why = failure::denied;
    else marked = false;
    if (why == failure::none && ask_again && !flush_once(s.handle)) why = failure::lost;
    if (why == failure::none) why = name(s);
    // Its name on the disk, with its attributes.
    if (why == failure::none && !flush_once(s.handle)) why = failure::lost;
    // The name must still hold this run's file.  Another's file there is
    // left as it is.
    if (why == failure::none) {
        const holder under_name = holder_of(s, s.last);
        if (under_name == holder::another) why = failure::exists;
        else if (under_name != holder::this_run) why = failure::lost;
    }
    if (why != failure::none && !marked) (void)set_deletion_mark(s.handle, true);
    if (why == failure::none) {
        s.pending = false;
        named_before_sign_off = 1;
    }
    ::LeaveCriticalSection(&provisional_lock);
    return why;
}

void discard_provisional(slot_state& s) {
    // Marked for deletion: it goes with its last handle.
    if (s.handle != INVALID_HANDLE_VALUE) ::CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    s.pending = false;
}

}  // namespace windows

}  // namespace dos::host
