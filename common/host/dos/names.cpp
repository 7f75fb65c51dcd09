// What is under a name.  DOS has no links, FIFOs or permissions: a name is
// a file, a folder, a device (CON, NUL, PRN, ... in every folder) or
// nothing.  A name with * or ? is a pattern to DOS, never one file: it is
// taken by no file, opened and made by none.
#include "common/host/dos/slot.h"

namespace dos::host {

using namespace msdos;

namespace msdos {

bool has_wildcard(const char* name) {
    for (; *name != '\0'; ++name)
        if (*name == '*' || *name == '?') return true;
    return false;
}

const char* last_part(const char* name) {
    const char* last = name;
    if (name[0] != '\0' && name[1] == ':') last = name + 2;
    for (const char* c = last; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') last = c + 1;
    return last;
}

bool something_under(const char* name) {
    if (has_wildcard(name)) return false;
    constexpr unsigned short folder = 0x10;
    registers r{};
    r.dx = offset_of(name);
    if (call(0x43, 0x00, r)) return (r.cx & folder) == 0;  // the attributes of a file or folder
    // Not every DOS gives a device attributes; every one opens it.
    r = registers{};
    r.dx = offset_of(name);
    if (!call(0x3d, 0x00, r)) return false;
    close_handle(r.ax);
    return true;
}

}  // namespace msdos

bool name_taken(const char* name) { return something_under(name); }

}  // namespace dos::host
