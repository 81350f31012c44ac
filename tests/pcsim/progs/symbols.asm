; Functions found by symbol: a main that calls them, and functions for
; Machine::call (regparm: EAX, EDX, ECX; 32-bit near return).
;   results: 0 = keystroke read in wait_key
%include "mz.inc"

start:
        push cs
        pop ds
        sti
        call phase_one
        call wait_key
        RESULT 0, ax
        mov ax, 0x4C07
        int 21h

phase_one:
        mov dx, 0x3C8          ; a port access for the phase tag
        xor al, al
        out dx, al
        call spin
        ret

; 1 + 1000 + 1 instructions
spin:
        mov cx, 1000
        loop $
        ret

wait_key:
        mov ah, 0x01
        int 16h
        jnz got_key
        hlt
        jmp wait_key
got_key:
        mov ah, 0x00
        int 16h
        ret

add3:   ; eax + edx + ecx
        add eax, edx
        add eax, ecx
        o32 ret

counter_bump:  ; counter += eax; returns the new value
        add [counter], eax
        mov eax, [counter]
        o32 ret

counter: dd 0
image_size equ $ - image_start
