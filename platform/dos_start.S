// DOS start-up: the first code of the extractor image.
//
// DOS enters here with CS on the code, SS:SP on the stack at the top of the
// data segment (both taken from the MZ header, which the linker script
// writes), and DS = ES = the program segment prefix. The processor check
// comes first and uses 8086 instructions only, so that an older machine
// gets a message instead of a crash. Then DS and ES are set to the data
// segment (the compiled code takes DS = ES = SS), the bss is cleared (DOS
// hands out memory as it finds it), the segment of the program segment
// prefix is kept for the platform layer, and the run begins.

// The preprocessor would read the processor names below as its own macros.
#undef i386

    .code16
    .arch i8086
    .section .start, "ax"
    .globl _start
_start:
    // On an 8086 or 80186 bits 12 to 15 of FLAGS always read as ones, on an
    // 80286 in real mode always as zeros; only a 386 or later lets them be
    // both.
    pushf
    pop %ax
    mov %ax, %cx
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je no_386
    mov %cx, %ax
    or $0xF000, %ax
    push %ax
    popf
    pushf
    pop %ax
    test $0xF000, %ax
    jz no_386
    push %cx
    popf

    .arch i386
    mov %es, %bx
    mov %ss, %ax
    mov %ax, %ds
    mov %ax, %es
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    mov %bx, dos_psp
    calll main

no_386:
    .arch i8086
    push %cs
    pop %ds
    mov $no_386_message, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4C01, %ax
    int $0x21

no_386_message:
    .ascii "This program needs an 80386 processor or later.\r\n$"
