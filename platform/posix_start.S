// The Linux stub's entry point, in place of the C run-time's start-up.
//
// The dynamic loader has readied the C library (its own initialisers, the
// environment, the thread block) before it jumps here; what the C
// run-time's start-up would add (the program's constructors and exit
// handlers) the extractor has none of, and it ends through _exit. So
// _start only hands main the arguments the kernel left on the stack,
// with the stack aligned as calls expect.
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp            // the outermost frame
    mov (%rsp), %edi          // argc
    lea 8(%rsp), %rsi         // argv
    and $-16, %rsp
    call main
    mov %eax, %edi
    call *_exit@GOTPCREL(%rip)
    hlt
    .size _start, . - _start
    .section .note.GNU-stack, "", @progbits
