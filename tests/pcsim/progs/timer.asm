; IRQ 0 through the program's own INT 8 handler: never while IF = 0 or the
; line is masked; then at the rate of a PIT divisor given as a parameter.
;   params: 0 = divisor, 1 = ticks to wait for at that rate
;   results: 0 = ticks with IF = 0, 1 = ticks while masked, 2 = ticks right
;            after unmasking, 3 = final tick count
%include "mz.inc"

start:
        push cs
        pop ds
        xor ax, ax
        mov es, ax
        cli
        mov word [es:8*4], tick
        mov [es:8*4+2], cs
        ; about 1.5 M instructions with interrupts off: > 3 timer periods
        mov cx, 0
        mov dx, 32
.off:   loop .off
        dec dx
        jnz .off
        mov ax, [ticks]
        RESULT 0, ax
        ; masked at the PIC, interrupts on
        in al, 0x21
        mov bl, al
        or al, 0x01
        out 0x21, al
        sti
        mov cx, 0
        mov dx, 32
.masked: loop .masked
        dec dx
        jnz .masked
        mov ax, [ticks]
        RESULT 1, ax
        ; unmask: the edge latched meanwhile arrives at once
        mov al, bl
        out 0x21, al
        nop
        mov ax, [ticks]
        RESULT 2, ax
        ; new rate: mode 2, divisor from the parameters
        cli
        mov al, 0x34
        out 0x43, al
        mov ax, [params + 0]
        out 0x40, al
        mov al, ah
        out 0x40, al
        mov word [ticks], 0
        sti
.wait:  hlt
        mov ax, [ticks]
        cmp ax, [params + 2]
        jb .wait
        RESULT 3, ax
        EXIT 0

tick:   inc word [cs:ticks]
        push ax
        mov al, 0x20
        out 0x20, al
        pop ax
        iret

ticks:  dw 0
image_size equ $ - image_start
