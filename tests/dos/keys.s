# KEYS.COM: types keys ahead for the DOS program that runs next. DOSBox's
# own standard input never reaches the DOS keyboard, so the harness runs
# this first in each case.
#
#   KEYS [WORD ...]    each WORD four hex digits, scan code << 8 | character
#                      (KEYS 1559 316E 3B00 types 'Y', 'n' and F1)
#
# It empties the BIOS keyboard buffer, so that keys a previous program left
# unread do not reach the next one, then stores each word with INT 16h
# function 05h. Exit status 0; 1 (with a message) for a word that is not
# four hex digits, 2 when the buffer is full (it holds 15 keys).
        .code16
        .text
        .globl _start
_start:
flush:  movb $0x01, %ah             # a key waiting? (ZF clear if so)
        int $0x16
        jz parse
        movb $0x00, %ah             # take it
        int $0x16
        jmp flush

parse:  movw $0x81, %si             # the command tail, ended by CR
skip:   lodsb
        cmpb $' ', %al
        je skip
        cmpb $0x0d, %al
        je done
        decw %si
        xorw %cx, %cx               # the word, four digits into CX
        movw $4, %bx
digit:  lodsb
        subb $'0', %al
        cmpb $10, %al
        jb add
        orb $0x20, %al              # 'A'-'F' and 'a'-'f' alike
        subb $('a' - '0' - 10), %al
        cmpb $10, %al
        jb bad
        cmpb $16, %al
        jae bad
add:    shlw $4, %cx
        orb %al, %cl
        decw %bx
        jnz digit
        movb (%si), %al             # a word ends at a space or the CR
        cmpb $' ', %al
        je store
        cmpb $0x0d, %al
        jne bad
store:  movb $0x05, %ah             # AL = 0 when it went in
        int $0x16
        testb %al, %al
        jz skip
        movw $full_msg, %dx
        movb $2, %bl
        jmp fail

bad:    movw $bad_msg, %dx
        movb $1, %bl
fail:   movb $0x09, %ah
        int $0x21
        movb %bl, %al
        movb $0x4c, %ah
        int $0x21
done:   movw $0x4c00, %ax
        int $0x21

bad_msg:  .ascii "KEYS: each argument is four hex digits\r\n$"
full_msg: .ascii "KEYS: keyboard buffer full\r\n$"
