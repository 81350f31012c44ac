; An EXE laid out as other linkers do it, with no ELF: a data segment first,
; the code in a paragraph-aligned segment of its own (the header's CS is not
; 0), DS reached through a relocated segment word. Prints and ends with
; code 5.
CODE_PARA equ 2                           ; the data segment's 32 bytes
        bits 16
        section header start=0
        db 'MZ'
        dw (image_size + 32) % 512        ; bytes in the last page
        dw (image_size + 32 + 511) / 512  ; pages
        dw 1                              ; relocation entries
        dw 2                              ; header paragraphs
        dw 0x1000                         ; minimum extra paragraphs: the stack
        dw 0xFFFF                         ; maximum extra paragraphs
        dw CODE_PARA                      ; SS (relative)
        dw 0xFFFE                         ; SP
        dw 0                              ; checksum
        dw start                          ; IP
        dw CODE_PARA                      ; CS (relative)
        dw 0x1C                           ; relocation table
        dw 0                              ; overlay
        dw data_seg_word, CODE_PARA       ; the word holding the data segment
        times 32 - ($ - $$) db 0

        section data follows=header vstart=0
message: db "far code ok", 13, 10, "$"
        times 32 - ($ - $$) db 0

        section code follows=data vstart=0
start:
        mov ax, 0                         ; data segment, relocated to the load segment
data_seg_word equ $ - 2
        mov ds, ax
        mov dx, message
        mov ah, 0x09
        int 21h
        mov ax, 0x4C05
        int 21h
code_end:
image_size equ 16 * CODE_PARA + (code_end - start)
