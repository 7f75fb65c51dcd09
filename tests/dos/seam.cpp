// The programs once more, with a stand-in for DOS on one call, for what
// DOSBox cannot give: a Ctrl-C, which DOSBox never passes to INT 23h, and
// a critical error, which it never raises.
//
//   EOL_SEAM_BREAK=F,N  Ctrl-C comes in the Nth call of function F (hex
//                       in F), as DOS gives it: INT 23h on the program's
//                       stack before the call is made, which goes on
//                       when the handler returns.
//   EOL_SEAM_BREAK_AFTER=F  the same in the call after the first of F.
//   EOL_SEAM_CRITICAL=A the first write to a file other than the standard
//                       ones meets a critical error: DOS calls INT 24h
//                       with AH = A (what may be answered) and DI = 2
//                       (drive not ready), on the frame DOS builds.  The
//                       answer is taken as DOS takes it: fail (3, where
//                       allowed) fails the call with error 83; ignore (0)
//                       gives success, the bytes lost; retry (1) meets
//                       the error again; abort (2, and a fail that is
//                       not allowed) ends the program at once with
//                       status 3, removing nothing.  A handler that
//                       returns straight to the program leaves the call
//                       failed.
//   EOL_SEAM_REFUSE=F   every call of function F fails: access denied.
//   EOL_SEAM_SWAP       in the call after the rename, another program (on
//                       a shared network drive, say) has put a file of
//                       its own under the name in place of the copy.
//   EOL_SEAM_TAKE       the same just before the rename: the name is
//                       another's file by then.
#include "common/host/dos/slot.h"

#if defined(EOL_SEAM_CRITICAL)
asm(R"(
    .text
    .globl eol_fake_critical
eol_fake_critical:
    pushal
    pushw %ds
    pushw %es
    movl 40(%esp), %ebp
    movl 44(%esp), %ecx
    pushl %ebp
    pushfw
    orw $0x0200, (%esp)
    pushw %cs
    pushw $1f
    pushw %es
    pushw %ds
    pushw %bp
    pushw %di
    pushw %si
    pushw %dx
    pushw %cx
    pushw %bx
    pushw %ax
    movb %cl, %ah
    movw $2, %di
    int $0x24
    addw $24, %sp
    movb $0, %ah
    jmp 2f
1:
    orw $0x100, %ax
2:
    popl %ebp
    movw %ax, 0(%ebp)
    popw %es
    popw %ds
    popal
    retl
)");
// Gives the handler's answer in the low byte, and 0x100 above it when the
// handler returned straight to the program (the error code then below).
extern "C" unsigned eol_fake_critical(dos::host::msdos::registers* r, unsigned allowed);
#endif
extern "C" void eol_int21(dos::host::msdos::registers* r);  // the real call

namespace dos::host::msdos {

namespace {

// Another program's file under the name at offset name: made, written,
// closed by the real calls.
[[maybe_unused]] void put_theirs(unsigned short name) {
    constexpr char theirs[] = "another's\r\n";
    registers c{};
    c.dx = name;
    eol_int21((c.ax = 0x3c00, &c));
    const unsigned short handle = c.ax;
    c = registers{};
    c.bx = handle;
    c.cx = sizeof theirs - 1;
    c.dx = static_cast<unsigned short>(reinterpret_cast<unsigned long>(theirs));
    eol_int21((c.ax = 0x4000, &c));
    c = registers{};
    c.bx = handle;
    eol_int21((c.ax = 0x3e00, &c));
}

}  // namespace

bool instead_of_call(registers& r) {
    const unsigned function = r.ax >> 8;
#if defined(EOL_SEAM_BREAK)
    static unsigned seen = 0;
    constexpr unsigned at[] = {EOL_SEAM_BREAK};
    if (function == at[0] && ++seen == at[1]) asm volatile("int $0x23" ::: "memory");
#endif
#if defined(EOL_SEAM_BREAK_AFTER)
    static bool after = false;
    if (after) {
        after = false;
        asm volatile("int $0x23" ::: "memory");
    }
    static bool once = false;
    if (function == EOL_SEAM_BREAK_AFTER && !once) after = once = true;
#endif
#if defined(EOL_SEAM_CRITICAL)
    static bool met = false;
    if (function == 0x40 && r.bx > 4 && !met) {
        const unsigned short asked = r.cx;
        for (;;) {
            registers saved = r;
            eol_fake_critical(&r, EOL_SEAM_CRITICAL);
            const unsigned answer = r.ax;
            if (answer & 0x100) {  // straight back: the call failed
                r.ax = static_cast<unsigned short>(answer & 0xff);
                r.flags |= 1;
                break;
            }
            r = saved;
            const bool fail_allowed = (EOL_SEAM_CRITICAL & 0x08) != 0 && dos_at_least(3, 0);
            if ((answer & 0xff) == 3 && fail_allowed) {
                r.ax = 83;
                r.flags |= 1;
                break;
            }
            if ((answer & 0xff) == 0) {
                r.ax = asked;  // ignored: success, the bytes lost
                r.flags &= static_cast<unsigned short>(~1u);
                break;
            }
            if ((answer & 0xff) == 1) continue;
            registers end{};
            end.ax = 0x4c03;  // abort
            eol_int21(&end);
        }
        met = true;
        return true;
    }
#endif
#if defined(EOL_SEAM_SWAP)
    static unsigned short renamed_to = 0;
    static bool swapped = false;
    if (renamed_to != 0 && !swapped) {
        swapped = true;
        registers c{};
        c.dx = renamed_to;
        eol_int21((c.ax = 0x4100, &c));  // the copy goes
        put_theirs(renamed_to);          // and another's file comes
    }
    if (function == 0x56 && renamed_to == 0) renamed_to = r.di;
#endif
#if defined(EOL_SEAM_TAKE)
    static bool taken = false;
    if (function == 0x56 && !taken) {
        taken = true;
        put_theirs(r.di);
    }
#endif
#if defined(EOL_SEAM_REFUSE)
    if (function == EOL_SEAM_REFUSE) {
        r.ax = 5;
        r.flags |= 1;
        return true;
    }
#endif
    (void)function;
    return false;
}

}  // namespace dos::host::msdos
