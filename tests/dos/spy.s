# SPY.COM: runs PROG.EXE and records every date and time it gives a file.
# DOSBox takes the call that sets a file's date and time (INT 21h AX=5701h)
# and changes nothing, so the tests read what the extractor passes from
# here instead: SPY.COM hooks INT 21h, runs PROG.EXE from the current
# directory with an empty command tail, and writes SPY.LOG, six bytes per
# call in the order made: the handle (BX), the time word (CX) and the date
# word (DX), each low byte first. Its exit status is PROG.EXE's; 255 when
# PROG.EXE could not be run.
        .code16
        .include "exec.inc"
        .text
        .globl _start
_start:
        movw $stack_top, %sp
        movw $((end - _start + 0x100 + 15) / 16), %bx   # keep this much,
        movb $0x4a, %ah                         # give DOS the rest for PROG.EXE
        int $0x21

        movw $0x3521, %ax                       # the old handler, ES:BX
        int $0x21
        movw %bx, old_21
        movw %es, old_21 + 2
        pushw %cs
        popw %es
        movw $handler, %dx
        movw $0x2521, %ax
        int $0x21

        exec_segments
        movw $params, %bx
        movw $program, %dx
        movw $0x4b00, %ax
        int $0x21
        movb $255, %bl                          # status when it could not run
        jc restore
        movb $0x4d, %ah                         # PROG.EXE's exit status
        int $0x21
        movb %al, %bl

restore:
        movw %cs, %ax                           # EXEC keeps no register but CS:IP
        movw %ax, %ss
        movw $stack_top, %sp
        movw %ax, %ds
        movw %ax, %es
        pushw %bx
        pushw %ds
        ldsw %cs:old_21, %dx
        movw $0x2521, %ax
        int $0x21
        popw %ds

        movw $log_name, %dx                     # write SPY.LOG
        xorw %cx, %cx
        movb $0x3c, %ah
        int $0x21
        jc finish
        movw %ax, %bx
        movw $log, %dx
        movw log_used, %cx
        movb $0x40, %ah
        int $0x21
        movb $0x3e, %ah
        int $0x21
finish:
        popw %ax
        movb $0x4c, %ah
        int $0x21

# Records AX=5701h, then hands every call on to the old handler.
handler:
        cmpw $0x5701, %ax
        jne chain
        pushw %di
        movw %cs:log_used, %di
        cmpw $(log_end - log), %di
        jae full
        movw %bx, %cs:log(%di)
        movw %cx, %cs:log + 2(%di)
        movw %dx, %cs:log + 4(%di)
        addw $6, %cs:log_used
full:   popw %di
chain:  ljmp *%cs:old_21

program:  .asciz "PROG.EXE"
log_name: .asciz "SPY.LOG"
tail:     .byte 0, 0x0d
          exec_block

old_21:   .word 0, 0
log_used: .word 0
log:      .fill 600, 1, 0
log_end:
          .fill 256, 1, 0
stack_top:
end:
