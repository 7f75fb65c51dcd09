// Opening and closing names.
#include "common/host/windows/slot.h"

#include <cstdlib>

namespace dos::host {

using namespace windows;

namespace {

// Others may read, write, rename or remove the file meanwhile, as on POSIX.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

open_result open_name(int slot, const char* name, DWORD access, DWORD disposition) {
    wchar_t* wide = wide_name(name);
    if (wide == nullptr) return {failure::not_found, kind::file, false};
    HANDLE h = ::CreateFileW(wide, access, share_all, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = ::GetLastError();
    std::free(wide);
    if (h == INVALID_HANDLE_VALUE) return {failure_of(error), kind::file, false};
    return attach(slot, h);
}

}  // namespace

open_result open_read(int slot, const char* name) {
    return open_name(slot, name, GENERIC_READ, OPEN_EXISTING);
}

open_result open_write(int slot, const char* name) {
    return open_name(slot, name, GENERIC_WRITE, OPEN_EXISTING);
}

open_result create(int slot, const char* name, unsigned) {
    open_result r = open_name(slot, name, GENERIC_WRITE, OPEN_ALWAYS);
    r.read_only = false;  // made writable by this run
    return r;
}

failure close(int slot) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE) return failure::denied;
    const bool made_here = s.pending;
    failure why = write_out(slot) ? failure::none : failure::lost;
    if (why == failure::none && made_here) why = publish(s);
    if (made_here && why != failure::none) {
        ::EnterCriticalSection(&provisional_lock);
        discard_provisional(s);
        ::LeaveCriticalSection(&provisional_lock);
    } else if (!::CloseHandle(s.handle) && why == failure::none && !made_here) {
        // A named copy was flushed whole, and its name with it, before its
        // mark came off: a close that fails then loses nothing, and the
        // copy is not to be reported lost while it stays under its name.
        why = failure::denied;
    }
    if (s.folder != INVALID_HANDLE_VALUE) ::CloseHandle(s.folder);
    std::free(s.last);
    std::free(s.temporary);
    drop_buffer(s);
    s = slot_state{};
    return why;
}

}  // namespace dos::host
