; What the processor is, told apart by FLAGS bits 12-15 (8086-safe code).
;   results 0120h: bits 12-15 after POPF of 0, 0122h: after POPF of 7000h
;   parameter 0 = 1: then a 32-bit instruction (needs a 386), exit 0
%include "mz.inc"

start:
        push cs
        pop ds
        xor ax, ax
        push ax
        popf
        pushf
        pop ax
        and ax, 0xF000
        mov [results + 0], ax
        mov ax, 0x7000
        push ax
        popf
        pushf
        pop ax
        and ax, 0xF000
        mov [results + 2], ax
        cmp word [params + 0], 1
        jne .done
        mov eax, 0x12345678
.done:  EXIT 0
image_size equ $ - image_start
