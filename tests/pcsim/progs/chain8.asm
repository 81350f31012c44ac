; A music driver's timer scheme: INT 8 hooked, PIT channel 0 at 1000 Hz, the
; previous INT 8 called (PUSHF; CALL FAR) whenever 65536 PIT clocks have
; gathered, so that the BIOS clock keeps time; EOI itself otherwise.
;   results: 0 = own ticks, 1 = times the old handler was called
%include "mz.inc"

DIVISOR equ 1193

start:
        push cs
        pop ds
        xor ax, ax
        mov es, ax
        cli
        HOOK_VECTOR 8, old8, handler
        mov al, 0x36
        out 0x43, al
        mov ax, DIVISOR
        out 0x40, al
        mov al, ah
        out 0x40, al
        sti
.wait:  hlt
        cmp word [ticks], 1000
        jb .wait
        cli
        mov al, 0x36
        out 0x43, al
        xor al, al
        out 0x40, al
        out 0x40, al
        RESTORE_VECTOR 8, old8
        sti
        mov ax, [ticks]
        RESULT 0, ax
        mov ax, [chained]
        RESULT 1, ax
        EXIT 0

handler:
        push ax
        inc word [cs:ticks]
        add word [cs:gathered], DIVISOR
        jnc .own
        inc word [cs:chained]
        pushf
        call far [cs:old8]        ; the BIOS counts its tick and sends the EOI
        pop ax
        iret
.own:   mov al, 0x20
        out 0x20, al
        pop ax
        iret

old8:   dd 0
ticks:  dw 0
gathered: dw 0
chained: dw 0
image_size equ $ - image_start
