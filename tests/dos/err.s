# ERR.COM: runs a program with its standard error in a file of its own.
# DOSBox's shell redirects standard output alone, so the harness starts a
# case's program through this when the case keeps what goes to standard
# error:
#
#   ERR FILE PROGRAM [ARGUMENTS]
#
# FILE is created and becomes handle 2 (INT 21h 46h, force duplicate), then
# PROGRAM runs with the rest of the command tail as its own. The exit
# status is PROGRAM's; 255 when FILE cannot be made or PROGRAM not run.
        .code16
        .include "exec.inc"
        .text
        .globl _start
_start:
        cld
        movw $stack_top, %sp
        movw $((end - _start + 0x100 + 15) / 16), %bx   # keep this much,
        movb $0x4a, %ah                         # give DOS the rest for PROGRAM
        int $0x21

        movw $0x81, %si                         # the command tail, ended by CR
        movw $file, %di
        call word
        movw $file, %dx                         # FILE, made empty
        xorw %cx, %cx
        movb $0x3c, %ah
        int $0x21
        jc failed
        movw %ax, %bx
        movw $2, %cx                            # handle 2 is FILE from here on
        movb $0x46, %ah
        int $0x21
        movb $0x3e, %ah                         # its first handle is not needed
        int $0x21

        movw $program, %di
        call word
        movw $tail + 1, %di                     # the rest, its blank in front
        xorb %cl, %cl
rest:   lodsb
        stosb
        cmpb $0x0d, %al
        je run
        incb %cl
        jmp rest
run:    movb %cl, tail

        exec_segments
        movw $params, %bx
        movw $program, %dx
        movw $0x4b00, %ax
        int $0x21
        movw %cs, %bx                           # EXEC keeps no register but CS:IP
        movw %bx, %ss
        movw $stack_top, %sp
        movw %bx, %ds
        movw %bx, %es
        jc failed
        movb $0x4d, %ah                         # PROGRAM's exit status
        int $0x21
        jmp finish
failed: movb $255, %al
finish: movb $0x4c, %ah
        int $0x21

# Copies the next word of the tail at SI (past blanks and tabs) to DI,
# NUL-terminated; SI is left on what ended it.
word:   lodsb
        cmpb $' ', %al
        je word
        cmpb $0x09, %al
        je word
copy:   cmpb $' ', %al
        jbe ended                               # a blank, a tab or the CR
        stosb
        lodsb
        jmp copy
ended:  movb $0, (%di)
        decw %si
        ret

file:     .fill 80, 1, 0
program:  .fill 80, 1, 0
tail:     .fill 130, 1, 0
          exec_block

          .fill 256, 1, 0
stack_top:
end:
