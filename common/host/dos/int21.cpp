// The one INT 21h call every other file of the host goes through, and what
// a DOS error code means.
//
// All of a 386's 32-bit registers, DS and ES are kept across the call: a
// DOS may use any of them (59h loses DS, ES, BP, SI and DI), and the
// compiler's code holds values in their upper halves.  BP addresses the
// record through SS, which DOS gives back as it was.
#include "common/host/dos/slot.h"

asm(R"(
    .text
    .globl eol_int21
eol_int21:
    pushal
    pushw %ds
    pushw %es
    movl 40(%esp), %ebp
    movw 0(%ebp), %ax
    movw 2(%ebp), %bx
    movw 4(%ebp), %cx
    movw 6(%ebp), %dx
    movw 8(%ebp), %si
    movw 10(%ebp), %di
    pushl %ebp
    int $0x21
    popl %ebp
    movw %ax, 0(%ebp)
    movw %bx, 2(%ebp)
    movw %cx, 4(%ebp)
    movw %dx, 6(%ebp)
    movw %si, 8(%ebp)
    movw %di, 10(%ebp)
    pushfw
    popw 12(%ebp)
    popw %es
    popw %ds
    popal
    retl
)");

extern "C" void eol_int21(dos::host::msdos::registers* r);

namespace dos::host::msdos {

unsigned char eol_dos_major = 2;
unsigned char dos_minor = 0;

// Weak: the test builds link one that makes some calls meet what DOSBox
// cannot give (a Ctrl-C, a critical error), as DOS would give them.
[[gnu::weak]] bool instead_of_call(registers&) { return false; }

bool int21(registers& r) {
    if (!instead_of_call(r)) eol_int21(&r);
    return (r.flags & 1) == 0;
}

bool call(unsigned char ah, unsigned char al, registers& r) {
    r.ax = static_cast<unsigned short>(ah << 8 | al);
    return int21(r);
}

failure failure_of(unsigned short error) {
    constexpr unsigned short failed_by_handler = 83;
    if (error == failed_by_handler && dos_at_least(3, 0)) {
        registers r{};
        call(0x59, 0, r);  // the error behind it
        error = r.ax;
    }
    switch (error) {
    case 2: case 18: return failure::not_found;  // no file; no more files
    case 3: case 15: return failure::no_path;    // no path; no such drive
    case 4: return failure::no_slot;
    case 80: return failure::exists;
    default: return failure::denied;  // access denied, write-protected, not ready, ...
    }
}

}  // namespace dos::host::msdos
