; DOS start-up state, INT 21h services, relocation, port widths.
%define RELOCS 1
%include "mz.inc"

start:
        ; registers as DOS hands them over
        RESULT 0, cs
        RESULT 1, ss
        RESULT 2, sp
        RESULT 3, ds
        RESULT 4, es
        RESULT 5, ax
        RESULT 6, cx
        RESULT 7, dx
        mov bp, ds                      ; PSP
        push cs
        pop ds
        call .here
.here:  pop ax
        RESULT 8, ax                    ; IP of .here
        mov es, bp
        mov ax, [es:0]
        RESULT 9, ax                    ; CD 20
        mov ax, [es:2]
        RESULT 10, ax                   ; memory size word
        mov al, [es:0x80]
        mov ah, 0
        RESULT 11, ax                   ; command tail length
        mov ax, [reloc_1]
        RESULT 12, ax                   ; relocated word

        ; 09h: string to standard output; AL comes back as '$'
        mov dx, hello
        mov ax, 0x0900
        int 21h
        mov ah, 0
        RESULT 13, ax

        ; 30h: version
        mov ax, 0x3000
        int 21h
        RESULT 14, ax

        ; 25h/35h
        mov ax, 0x2560
        mov dx, 0x1234
        int 21h
        mov ax, 0x3560
        int 21h
        RESULT 15, bx
        RESULT 16, es

        ; 4Ah: shrink the program's block to 64 KB + PSP
        mov es, bp
        mov bx, 0x1010
        mov ah, 0x4A
        int 21h
        sbb cx, cx
        RESULT 17, cx                   ; 0 = CF clear
        ; 48h twice, then an impossible size
        mov bx, [params + 0]
        mov ah, 0x48
        int 21h
        sbb cx, cx
        RESULT 18, cx
        RESULT 19, ax
        mov si, ax
        mov bx, [params + 0]
        mov ah, 0x48
        int 21h
        sbb cx, cx
        RESULT 20, cx
        RESULT 21, ax
        mov bx, 0xFFFF
        mov ah, 0x48
        int 21h
        sbb cx, cx
        RESULT 22, cx
        RESULT 23, ax
        RESULT 24, bx                   ; largest block
        ; 49h the first block, then a segment that is no block
        mov es, si
        mov ah, 0x49
        int 21h
        sbb cx, cx
        RESULT 25, cx
        mov ax, 0x1234
        mov es, ax
        mov ah, 0x49
        int 21h
        sbb cx, cx
        RESULT 26, cx
        RESULT 27, ax
        ; 4Ah: growing the program's block over the second allocation fails
        mov es, bp
        mov bx, 0x8000
        mov ah, 0x4A
        int 21h
        sbb cx, cx
        RESULT 28, cx
        RESULT 29, ax
        RESULT 30, bx

        ; a 16-bit OUT to an index/data pair, and REP OUTSB into the DAC
        mov dx, 0x3C4
        mov ax, 0x0E0B
        out dx, ax
        mov dx, 0x3C8
        xor al, al
        out dx, al
        inc dx
        mov si, colours
        mov cx, 6
        cld
        rep outsb

        ; and REP INSB back out of it
        mov dx, 0x3C7
        xor al, al
        out dx, al
        mov dx, 0x3C9
        push ds
        pop es
        mov di, readback
        mov cx, 6
        rep insb
        mov ax, [readback]
        RESULT 35, ax
        mov ax, [readback + 4]
        RESULT 36, ax

        ; INT 10h 0Fh: current video mode (answered by the video BIOS)
        mov ah, 0x0F
        int 10h
        mov ah, 0
        RESULT 31, ax

        ; INT 11h equipment, INT 12h memory size, INT 1Ah tick count
        int 11h
        RESULT 32, ax
        int 12h
        RESULT 33, ax
        mov ah, 0x00
        int 1Ah
        RESULT 34, dx

        mov al, [params + 2]
        mov ah, 0x4C
        int 21h

hello:  db 'Hello, world', 13, 10, '$'
colours: db 63, 0, 0, 1, 2, 3
readback: times 6 db 0
reloc_1: dw 0
image_size equ $ - image_start
