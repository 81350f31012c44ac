; A .COM program: loaded at PSP:0100h with CS = DS = ES = SS = the PSP and
; SP at the segment's top over a zero word. Stores what it found, prints,
; then ends as the word at 0104h says: 0 through RET (to the INT 20h at
; PSP:0000h), anything else through INT 21h 4Ch with that code.
;   0110h  results: CS, DS, ES, SS, SP, the word at SS:SP
; Assembled with -DELF (then ld -Ttext=0x100) the same source gives the
; ELF whose symbols are these offsets.
        bits 16
%ifdef ELF
        section .text
%else
        org 0x100
%endif
        jmp short start
        nop
        nop
param:  dw 3                              ; 0104h
        times 0x10 - ($ - $$) db 0
results: times 8 dw 0                     ; 0110h

start:
        mov [results], cs
        mov [results + 2], ds
        mov [results + 4], es
        mov [results + 6], ss
        mov [results + 8], sp
        mov bx, sp
        mov ax, [bx]
        mov [results + 10], ax
        mov dx, message
        mov ah, 0x09
        int 21h
printed:
        mov ax, [param]
        test ax, ax
        jz by_return
        mov ah, 0x4C
        int 21h
by_return:
        ret

message: db "COM ok", 13, 10, "$"
