; Ways for a program not to end: selected by parameter 0.
;   0 divide by zero, 1 invalid opcode, 2 endless loop, 3 CLI then HLT,
;   4 HLT with interrupts on (the timer wakes it) and then exit 5
%include "mz.inc"

start:
        push cs
        pop ds
        mov bx, [params + 0]
        add bx, bx
        jmp [table + bx]
table:  dw divide, invalid, forever, dead, nap

divide: xor cx, cx
        mov ax, 1
        div cl
        EXIT 1
invalid:
        ud2
        EXIT 1
forever:
        jmp forever
dead:   cli
        hlt
        EXIT 1
nap:    sti
        hlt
        EXIT 5
image_size equ $ - image_start
