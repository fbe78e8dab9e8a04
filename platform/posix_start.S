// The Linux image's entry point: the image links no C library, so nothing
// has run before this. The kernel leaves the argument count, the arguments
// and the environment on the stack; `environ` is kept for the platform
// layer (platform/posix.cpp), which finds TZ there, as a C library keeps
// it. The extractor ends through exit_program, never by returning.
    .text
    .globl _start
    .type _start, @function
_start:
    xor %ebp, %ebp            // the outermost frame
    mov (%rsp), %edi          // argc
    lea 8(%rsp), %rsi         // argv
    lea 16(%rsp,%rdi,8), %rax // envp, behind argv's terminating null
    mov %rax, environ(%rip)
    and $-16, %rsp
    call main
    mov %eax, %edi
    mov $231, %eax            // exit_group
    syscall
    hlt
    .size _start, . - _start

    .bss
    .align 8
    .globl environ
    .type environ, @object
environ:
    .zero 8
    .size environ, 8
    .section .note.GNU-stack, "", @progbits
