// Start-up: the program's entry at 100h, the version of DOS, the handlers,
// the standard handles and the command line.
//
// DOS loads a .COM at offset 100h of a segment of its own, after the
// program segment prefix (the PSP), with every segment register on it.
// The entry checks that the whole 64 KiB segment is there, puts the stack
// at its top, clears the program's zeroed data, runs the constructors of
// its data and calls main with no words: start gives them.
#include "common/host/dos/slot.h"

#include "common/command_line.h"

asm(R"(
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw 2, %bx
    subw %ax, %bx
    cmpw $0x1000, %bx
    jae 1f
    movw $eol_no_memory, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c01, %ax
    int $0x21
1:
    movl $0xfffc, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorw %ax, %ax
    rep stosb
    movl $__init_array_start, %esi
2:
    cmpl $__init_array_end, %esi
    jae 3f
    pushl %esi
    calll *(%esi)
    popl %esi
    addl $4, %esi
    jmp 2b
3:
    pushl $eol_no_words
    pushl $0
    calll main
4:
    jmp 4b

    .section .rodata
eol_no_memory:
    .ascii "not enough memory\r\n$"
)");

extern "C" {
char* eol_no_words[1] = {nullptr};
}

namespace dos::host {

using namespace msdos;

namespace {

// The command tail as DOS keeps it in the PSP: its length at 80h, its
// characters from 81h, a CR after them.
constexpr unsigned tail_length_at = 0x80;
constexpr unsigned tail_room = 127;

// The line split: an empty program's name (DOS 2 does not give it), then
// the tail.
char line[2 + tail_room + 1];
char text[command_text_room(sizeof line)];
char* words[command_word_room(sizeof line)];

extern "C" const unsigned char __psp[];  // offset 0, from the linker script

void command_line_words(int* argc, char*** argv) {
    const unsigned char* psp = __psp;
    unsigned length = psp[tail_length_at];
    if (length > tail_room) length = tail_room;
    line[0] = '"';
    line[1] = '"';
    for (unsigned i = 0; i < length; ++i) line[2 + i] = static_cast<char>(psp[tail_length_at + 1 + i]);
    line[2 + length] = '\0';
    *argc = split_command_line(line, text, words);
    *argv = words;
}

}  // namespace

void start(int* argc, char*** argv, kind kinds[3], bool attached[3]) {
    registers r{};
    call(0x30, 0, r);
    eol_dos_major = static_cast<unsigned char>(r.ax);
    dos_minor = static_cast<unsigned char>(r.ax >> 8);
    install_handlers();
    for (int h = 0; h < 3; ++h) {
        r = registers{};
        r.bx = static_cast<unsigned short>(h);
        attached[h] = call(0x44, 0x00, r);
        kinds[h] = kind::device;
        slots[h] = slot_state{};
        if (!attached[h]) continue;
        // Shared with whoever started the program: read or written as
        // asked, never gathered.
        attach(h, h);
        kinds[h] = slots[h].what;
    }
    if (argc != nullptr && argv != nullptr) command_line_words(argc, argv);
}

}  // namespace dos::host
