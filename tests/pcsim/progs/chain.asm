; A keyboard filter in the style of the loader's: INT 9 hooked, only the Esc
; make code is passed on by a far jump to the BIOS handler (frame intact);
; every other byte is acknowledged and dropped here. Also chains INT 16h.
;   results: 0 = the keystroke finally read, 1 = bytes the filter dropped,
;            2 = INT 16h calls seen by the INT 16h hook
%include "mz.inc"

start:
        push cs
        pop ds
        xor ax, ax
        mov es, ax
        cli
        HOOK_VECTOR 9, old9, filter
        HOOK_VECTOR 0x16, old16, hook16
        sti
.poll:  mov ah, 0x01
        int 16h
        jnz .got
        hlt
        jmp .poll
.got:   mov ah, 0x00
        int 16h
        RESULT 0, ax
        mov ax, [dropped]
        RESULT 1, ax
        mov ax, [calls16]
        RESULT 2, ax
        ; give both vectors back
        cli
        xor ax, ax
        mov es, ax
        RESTORE_VECTOR 9, old9
        RESTORE_VECTOR 0x16, old16
        sti
        EXIT 0

filter: push ax
        in al, 0x60
        cmp al, 0x01
        jne .drop
        pop ax
        jmp far [cs:old9]
.drop:  inc word [cs:dropped]
        in al, 0x61
        or al, 0x80
        out 0x61, al
        and al, 0x7F
        out 0x61, al
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

hook16: inc word [cs:calls16]
        jmp far [cs:old16]

old9:   dd 0
old16:  dd 0
dropped: dw 0
calls16: dw 0
image_size equ $ - image_start
