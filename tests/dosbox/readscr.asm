; READSCR.COM: saves the visible 80x25 colour text page (B800:0000-0F9F, char and
; attribute of every cell) to C:\SCREEN.BIN and prints nothing, so that what a
; program left on the screen can be read back after it has ended.
; Ends with errorlevel 0, or 1 when the file cannot be written.
        org     100h

        mov     ah, 3Ch                 ; create file, normal attributes
        xor     cx, cx
        mov     dx, name
        int     21h
        jc      failed
        mov     bx, ax
        push    ds
        mov     ax, 0B800h
        mov     ds, ax
        xor     dx, dx
        mov     cx, 4000
        mov     ah, 40h                 ; write CX bytes from DS:DX
        int     21h
        pop     ds
        jc      failed
        cmp     ax, 4000
        jne     failed
        mov     ah, 3Eh
        int     21h
        jc      failed
        mov     ax, 4C00h
        int     21h
failed:
        mov     ax, 4C01h
        int     21h

name    db      "C:\SCREEN.BIN", 0
