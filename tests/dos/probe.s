# PROBE.COM: the harness's own test program, showing what a DOS program
# run by the harness gets and gives back.
#
# It reads keys with INT 16h function 00h until Esc, printing each key word
# (AH scan code, AL character) as four hex digits and CR LF on standard
# output. Then it creates PROBE.OUT and writes the words read into it, low
# byte first; when the create fails it prints '!' and the DOS error code
# instead. Its exit status is the character of the last key before Esc
# (0 when Esc came first), so a case picks any status with its keys.
        .code16
        .text
        .globl _start
_start:
        movw $words, %di
next:   xorb %ah, %ah
        int $0x16
        cmpb $0x1b, %al
        je finish
        stosw
        call print_hex
        jmp next

finish: movb $0x3c, %ah
        xorw %cx, %cx
        movw $fname, %dx
        int $0x21
        jnc write
        pushw %ax
        movb $'!', %dl
        movb $0x02, %ah
        int $0x21
        popw %ax
        call print_hex
        jmp leave
write:  movw %ax, %bx
        movw %di, %cx
        subw $words, %cx
        movw $words, %dx
        movb $0x40, %ah
        int $0x21
        movb $0x3e, %ah
        int $0x21

leave:  xorb %al, %al
        cmpw $words, %di
        je 1f
        movb -2(%di), %al
1:      movb $0x4c, %ah
        int $0x21

# AX as four hex digits and CR LF.
print_hex:
        movw %ax, %bx
        movw $4, %cx
1:      rolw $4, %bx
        movb %bl, %dl
        andb $15, %dl
        addb $'0', %dl
        cmpb $'9', %dl
        jbe 2f
        addb $('A' - '9' - 1), %dl
2:      movb $0x02, %ah
        int $0x21
        loop 1b
        movw $crlf, %dx
        movb $0x09, %ah
        int $0x21
        ret

crlf:   .ascii "\r\n$"
fname:  .asciz "PROBE.OUT"
words:                              # the key words read, after the program
