; READSCR.COM: saves what the previous program left behind, printing nothing.
;   C:\SCREEN.BIN  the visible 80x25 colour text page, B800:0000-0F9F
;                  (character and attribute of every cell)
;   C:\STATE.BIN   cursor row and column of page 0 (INT 10h 03h), the number n
;                  of keystrokes waiting in the BIOS keyboard buffer (at most
;                  16), then those n keystrokes as words (scan code high,
;                  character low), read with INT 16h 00h
; Ends with errorlevel 0, or 1 when a file cannot be written.
        org     100h

        mov     dx, screen_name
        mov     ax, 0B800h
        xor     si, si
        mov     cx, 4000
        call    write_file

        mov     ah, 03h                 ; cursor of page 0: DH = row, DL = column
        xor     bh, bh
        int     10h
        mov     [state], dh
        mov     [state + 1], dl
        mov     di, keys
next_key:
        cmp     byte [state + 2], 16
        jae     keys_done
        mov     ah, 01h                 ; ZF set when the buffer is empty
        int     16h
        jz      keys_done
        xor     ah, ah
        int     16h
        stosw
        inc     byte [state + 2]
        jmp     next_key
keys_done:
        mov     dx, state_name
        mov     ax, cs
        mov     si, state
        mov     cx, di
        sub     cx, si
        call    write_file
        mov     ax, 4C00h
        int     21h

; Creates the file named at CS:DX and writes CX bytes from AX:SI to it.
; Ends the program with errorlevel 1 on any failure.
write_file:
        push    ax
        mov     ah, 3Ch
        push    cx
        xor     cx, cx
        int     21h
        pop     cx
        pop     bx                      ; segment of the data
        jc      failed
        push    ds
        mov     ds, bx
        mov     bx, ax
        mov     dx, si
        mov     ah, 40h
        int     21h
        pop     ds
        jc      failed
        cmp     ax, cx
        jne     failed
        mov     ah, 3Eh
        int     21h
        jc      failed
        ret
failed:
        mov     ax, 4C01h
        int     21h

screen_name     db      "C:\SCREEN.BIN", 0
state_name      db      "C:\STATE.BIN", 0
state           db      0, 0, 0
keys:
