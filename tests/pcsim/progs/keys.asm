; Reads keystrokes through INT 16h until Esc and stores each word and the
; shift state after it.
;   params: 0 = 0 to poll with 01h (HLT between polls) before reading,
;               1 to call the blocking 00h directly, 2 for 10h (enhanced)
;   results: 0 = count, then pairs (word, shift state)
%include "mz.inc"

start:
        push cs
        pop ds
        sti
        mov di, results + 2
.next:  cmp word [params + 0], 0
        jne .read
.poll:  mov ah, 0x01
        int 16h
        jnz .read
        hlt
        jmp .poll
.read:  mov ah, 0x00
        cmp word [params + 0], 2
        jne .go
        mov ah, 0x10
.go:    int 16h
        mov [di], ax
        mov bx, ax
        mov ah, 0x02
        int 16h
        mov ah, 0
        mov [di + 2], ax
        add di, 4
        inc word [results]
        cmp bx, 0x011B
        jne .next
        EXIT 0
image_size equ $ - image_start
