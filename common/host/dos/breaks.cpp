// Ctrl-C and Ctrl-Break (INT 23h), and critical errors (INT 24h): the
// program's own handlers, which DOS puts back as they were when the
// program ends.
//
// DOS calls INT 23h from inside a call of the program's, on the program's
// stack, as though that call had not begun; any DOS call may be made in
// it.  Before the copy is named the handler removes it and ends the run
// with status 1.  Once it is named, the interrupt is held, the call goes on,
// and the sign-off ends the run with status 1 when the banner is out.
//
// INT 24h comes on DOS's own stack, and may make no call.  The handler
// fails the call (DOS 3.0 and later, where the call allows it), so the
// program sees the error and says it; where failing is not allowed, and
// on DOS 2, it returns straight to the program with the call failed,
// which DOS allows: its state is sound again at the next call above 0Ch,
// and every call the program makes is one.  The error code is DOS's for
// the critical error, 19 (write-protected) to 31 (general failure).
#include "common/host/dos/slot.h"

asm(R"(
    .text
    .globl eol_on_break
eol_on_break:
    pushal
    pushw %ds
    pushw %es
    pushw %cs
    popw %ds
    pushw %cs
    popw %es
    cld
    calll eol_break
    popw %es
    popw %ds
    popal
    iretw

    .globl eol_on_critical_error
eol_on_critical_error:
    cmpb $3, %cs:eol_dos_major
    jb 1f
    testb $0x08, %ah
    jz 1f
    movb $3, %al
    iretw
1:
    movw %di, %ax
    movb $0, %ah
    addw $19, %ax
    addw $8, %sp
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)
    popw %bp
    iretw
)");

extern "C" void eol_on_break();
extern "C" void eol_on_critical_error();

namespace dos::host {

using namespace msdos;

namespace msdos {

namespace {

constexpr int interrupted = 1;  // the status of a run that Ctrl-C ends

void set_vector(unsigned char number, void (*handler)()) {
    registers r{};
    r.dx = static_cast<unsigned short>(reinterpret_cast<unsigned long>(handler));
    call(0x25, number, r);
}

}  // namespace

void install_handlers() {
    set_vector(0x23, eol_on_break);
    set_vector(0x24, eol_on_critical_error);
}

}  // namespace msdos

// The Ctrl-C handler's own part.
extern "C" void eol_break() {
    if (run_stage == stage::named) {
        break_held = true;
        return;
    }
    terminate(interrupted);
}

void signed_off() {
    run_stage = stage::signed_off;
    if (break_held) terminate(interrupted);
}

}  // namespace dos::host
