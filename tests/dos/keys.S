# KEYS.COM: puts the characters of its command tail in the keyboard's
# buffer (INT 16h, 05h), as though typed, for the program run after it:
# ~ is Ctrl-C, ^ is Ctrl-Z, # is Enter, blanks are left out.  At most
# 15 keys fit.  (A | would be a pipe to the shell.)
    .code16
    .text
    .globl _start
_start:
    movw $0x81, %si
1:  lodsb
    cmpb $0x0d, %al
    je 4f
    cmpb $0x20, %al
    je 1b
    movb $0x2e, %ch
    movb $0x03, %cl
    cmpb $'~', %al
    je 2f
    movb $0x2c, %ch
    movb $0x1a, %cl
    cmpb $'^', %al
    je 2f
    movb $0x1c, %ch
    movb $0x0d, %cl
    cmpb $'#', %al
    je 2f
    movb $0, %ch
    movb %al, %cl
2:  movb $0x05, %ah
    int $0x16
    jmp 1b
4:  movw $0x4c00, %ax
    int $0x21
