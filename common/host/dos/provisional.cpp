// The life of the provisional file: made under a fresh temporary name in
// the destination's folder, written, committed to the disk, closed, and
// only then renamed to its own name.  A rename on DOS never replaces, so
// the copy cannot take the place of a file that came under the name
// meanwhile.  Any failure, an exit or a Ctrl-C before the rename removes
// the temporary.
//
// The temporary comes from create unique (5Ah, DOS 3.0), which names it
// itself; where that is refused, the names are the program's own,
// EOL00000.TMP upwards, made with create new (5Bh, DOS 3.0); DOS 2 has
// neither, and a free name is looked for and then created (3Ch), which
// nothing on a DOS that runs one program at a time can come between.
//
// There are no inodes on DOS.  Once named, the file under the name must
// be the one the run made: the same size and the same date and time
// stamp as its closed temporary had just before the rename.
#include "common/host/dos/slot.h"

#include <cstring>

namespace dos::host {

using namespace msdos;

publishing strongest_publishing() { return publishing::temporary_rename; }

namespace msdos {
volatile stage run_stage = stage::copying;
volatile bool break_held = false;
}  // namespace msdos

namespace {

constexpr unsigned name_room = 80;            // a name of at most 79 characters
constexpr unsigned unique_room = 13;          // what 5Ah adds to a folder's path
constexpr unsigned temporary_room = name_room + 2 + unique_room;
constexpr int own_names = 100;                // EOL00000.TMP to EOL00099.TMP

// The one provisional file of a run.
struct provisional_file {
    int slot = -1;
    bool on_disk = false;  // its temporary is there
    bool unremoved = false;  // removing the temporary failed: said at the end
    char name[name_room];
    char temporary[temporary_room];
};

provisional_file file;

// The folder's part of the temporary: the name up to its last part and
// a backslash, the current folder as ".\"; gives where the name goes.
char* folder_of(const char* name, char* temporary) {
    const unsigned folder = static_cast<unsigned>(last_part(name) - name);
    std::memcpy(temporary, name, folder);
    char* end = temporary + folder;
    if (folder == 0 || end[-1] == ':')
        *end++ = '.';
    else
        --end;  // the separator, / or \, becomes \ .
    *end++ = '\\';
    *end = '\0';
    return end;
}

// EOL and five digits, .TMP: the number's own name.
void own_name(char* at, int number) {
    std::memcpy(at, "EOL00000.TMP", 13);
    for (int i = 7; number != 0; --i, number /= 10) at[i] = static_cast<char>('0' + number % 10);
}

// Makes the temporary: its handle, or -1 with *why.
int make_temporary(const char* name, failure* why) {
    char* tail = folder_of(name, file.temporary);
    registers r{};
    if (dos_at_least(3, 0)) {
        r.dx = offset_of(file.temporary);
        if (call(0x5a, 0, r)) return r.ax;
        constexpr unsigned short no_such_function = 1;
        if (r.ax != no_such_function) {
            *why = failure_of(r.ax);
            return -1;
        }
    }
    for (int number = 0; number < own_names; ++number) {
        own_name(tail, number);
        r = registers{};
        r.dx = offset_of(file.temporary);
        if (dos_at_least(3, 0)) {
            if (call(0x5b, 0, r)) return r.ax;
            if ((*why = failure_of(r.ax)) != failure::exists) return -1;
        } else {
            if (something_under(file.temporary)) continue;
            if (call(0x3c, 0, r)) return r.ax;
            *why = failure_of(r.ax);
            return -1;
        }
    }
    *why = failure::denied;  // every name taken
    return -1;
}

// What DOS and a disk cache that follows it (SMARTDRV) hold back, written
// out: the disk reset (0Dh), which cannot fail, and which commit does not
// do.
void write_out_disks() {
    registers r{};
    (void)call(0x0d, 0, r);
}

// The file's data and its folder entry on the disk: commit (68h, DOS 3.3),
// before that the close of a second handle to it (45h), which writes out
// what DOS holds of it as a close does.
bool commit(int handle) {
    registers r{};
    r.bx = static_cast<unsigned short>(handle);
    const bool committed = dos_at_least(3, 3) ? call(0x68, 0, r)
                                              : call(0x45, 0, r) && close_handle(r.ax);
    if (committed) write_out_disks();
    return committed;
}

// What tells the run's file from another's: its size and its stamp.
struct fingerprint {
    unsigned short time, date, size_high, size_low;
};

bool fingerprint_of(int handle, fingerprint* f) {
    registers r{};
    r.bx = static_cast<unsigned short>(handle);
    if (!call(0x57, 0, r)) return false;
    f->time = r.cx;
    f->date = r.dx;
    r = registers{};
    r.bx = static_cast<unsigned short>(handle);
    if (!call(0x42, 2, r)) return false;  // the end: the size
    f->size_high = r.dx;
    f->size_low = r.ax;
    return true;
}

bool remove(const char* name) {
    registers r{};
    r.dx = offset_of(name);
    return call(0x41, 0, r);
}

// The fingerprint of what is under a name, opened for reading: false
// when nothing can be opened there.
bool fingerprint_named(const char* name, fingerprint* f) {
    registers r{};
    r.dx = offset_of(name);
    if (!call(0x3d, 0, r)) return false;
    const int handle = r.ax;
    const bool known = fingerprint_of(handle, f);
    close_handle(handle);
    return known;
}

// Is the file under the name the run's own?  none, exists (another's) or
// lost (none there).
failure check_named(const char* name, const fingerprint& own) {
    fingerprint found{};
    if (!fingerprint_named(name, &found)) return failure::lost;
    return std::memcmp(&found, &own, sizeof own) == 0 ? failure::none : failure::exists;
}

}  // namespace

open_result create_new(int slot, const char* name, unsigned) {
    open_result r{failure::denied, kind::file, false};
    if (file.slot >= 0 || std::strlen(name) >= name_room || has_wildcard(name) ||
        *last_part(name) == '\0')
        return r;
    if (something_under(name)) {
        r.why = failure::exists;
        return r;
    }
    const int handle = make_temporary(name, &r.why);
    if (handle < 0) return r;
    // The handle first, so that a Ctrl-C from here closes it before the
    // temporary is removed.
    slots[slot].handle = handle;
    std::strcpy(file.name, name);
    file.slot = slot;
    file.on_disk = true;
    r = attach(slot, handle);
    slots[slot].pending = true;
    return r;
}

namespace msdos {

failure publish(int slot) {
    slot_state& s = slots[slot];
    failure why = write_out(slot) ? failure::none : failure::lost;
    if (why == failure::none && !commit(s.handle)) why = failure::lost;
    if (!close_handle(s.handle) && why == failure::none) why = failure::lost;
    s.handle = -1;
    // The fingerprint as the closed file keeps it: a system that writes out
    // the last of a file at its close (DOSBox's mounted folders) may stamp
    // it then.
    fingerprint own{};
    if (why == failure::none && !fingerprint_named(file.temporary, &own)) why = failure::lost;
    if (why == failure::none) {
        registers r{};
        r.dx = offset_of(file.temporary);
        r.di = offset_of(file.name);
        if (call(0x56, 0, r)) {
            // Named: a Ctrl-C from here waits for the banner.
            run_stage = stage::named;
            file.on_disk = false;
            write_out_disks();  // the new name too
            why = check_named(file.name, own);
        } else {
            why = something_under(file.name) ? failure::exists : failure::denied;
        }
    }
    discard_provisional();
    s.pending = false;
    return why;
}

void discard_provisional() {
    if (file.slot < 0) return;
    slot_state& s = slots[file.slot];
    if (s.handle >= 0) close_handle(s.handle);
    s.handle = -1;
    if (file.on_disk && !remove(file.temporary)) file.unremoved = true;
    file.on_disk = false;
    file.slot = -1;
}

void say_unremoved() {
    if (!file.unremoved) return;
    file.unremoved = false;
    constexpr char before[] = "\r\nthe temporary file ", after[] = " could not be removed";
    // The folder as the destination's name gives it, then the temporary's own name.
    const char* last = last_part(file.temporary);
    write_handle(1, before, sizeof before - 1);
    write_handle(1, file.name, static_cast<unsigned>(last_part(file.name) - file.name));
    write_handle(1, last, static_cast<unsigned>(std::strlen(last)));
    write_handle(1, after, sizeof after - 1);
}

}  // namespace msdos

}  // namespace dos::host
