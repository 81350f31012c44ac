; SNDPROBE.COM: runs the loader's own Sound Blaster / FM detection (the
; music/detect_sound.cpp object of LOADER.EXE, linked in unchanged) once and
; reports what it found, since LOADER.EXE itself never tells.
;   standard output  "R BBB" and CR LF: R = detect_sound's result in hex
;                    (4 = DSP, 2 = FM chip, 6 = both, 0 = nothing), BBB = the
;                    base port it left in sound_state
;   errorlevel       the result
; Linked by sndprobe.ld into a .COM: CS = DS = ES = SS = the PSP, as the
; compiled code's tiny model needs.
        bits    16
        extern  detect_sound, sound_state, __bss_start, __bss_end
        global  _start

        section .startup
_start:
        movzx   esp, sp                 ; g++ -m16 code addresses the stack through ESP
        cld
        mov     di, __bss_start         ; DOS does not clear memory past the image
        mov     cx, __bss_end
        sub     cx, di
        xor     al, al
        rep stosb
        xor     ebp, ebp
        call    dword detect_sound      ; 32-bit near call: the compiled code returns with RETL
        mov     [result], al
        mov     bl, al
        mov     di, text
        call    hex_digit
        mov     ax, [sound_state + 5]   ; base_port
        mov     di, text + 2
        mov     bl, ah
        call    hex_digit
        mov     bl, al
        shr     bl, 4
        call    hex_digit
        mov     bl, al
        call    hex_digit
        mov     dx, text
        mov     ah, 09h
        int     21h
        mov     al, [result]
        mov     ah, 4Ch
        int     21h

; Stores the hex digit of BL's low nibble at [DI] and advances DI.
hex_digit:
        push    ax
        and     bl, 0Fh
        add     bl, '0'
        cmp     bl, '9'
        jbe     .store
        add     bl, 'A' - '9' - 1
.store:
        mov     [di], bl
        inc     di
        pop     ax
        ret

        section .data
text:   db      '? ???', 13, 10, '$'
result: db      0
