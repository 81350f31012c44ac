; Ways for a program not to end: selected by parameter 0.
;   0 divide by zero, 1 invalid opcode, 2 endless loop, 3 CLI then HLT,
;   4 HLT with interrupts on (the timer wakes it) and then exit 5,
;   5 HLT with the timer masked at the PIC, then exit 6 (only a key wakes it)
;   6 a far jump into a segment that is not a multiple of 1000h
;   7 HLT in a loop with interrupts on: idles until the time limit
;   8 INT 3 in a loop (the emulated BIOS answers it), 9 OUT 80h in a loop
%include "mz.inc"

start:
        push cs
        pop ds
        mov bx, [params + 0]
        add bx, bx
        jmp [table + bx]
table:  dw divide, invalid, forever, dead, nap, masked_nap, misaligned, dozing, breakpoints, post_codes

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
masked_nap:
        in al, 0x21
        or al, 0x01
        out 0x21, al
        sti
        hlt
        EXIT 6
misaligned:
        sti
        jmp 0x1010:0x0000 + forever - 0x100   ; = forever, through CS = 1010h
dozing: sti
.again: hlt
        jmp .again
breakpoints:
        int 3
        jmp breakpoints
post_codes:
        out 0x80, al
        jmp post_codes
image_size equ $ - image_start
