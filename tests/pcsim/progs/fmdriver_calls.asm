; The FM driver image (fmdriver.bin, as LOADER.EXE stores it) in a DOS block
; of its own, driven by a script of steps that the test pokes in: far calls
; with every register of the caller set to a value of the test's choosing,
; rounds of HLT while the song clock ticks, and a hook on INT 1Ch that lets
; interrupts in during the chained BIOS tick. After each step the registers
; as they came back are recorded for the test to compare.
;
;   params: 0 = steps in the script, 1 = HLT rounds of an idle step
;   results: 0 = the driver's segment, 1 = steps done, 2 = SP at the first
;            INT 1Ch hook entry, 3 = lowest SP at a hook entry, 4 = hook
;            entries, 5 = IRQ 0s that arrived while the hook waited, 6 = key
;            strokes that the BIOS stored while the key hook waited, 7 =
;            lowest SP in the key hook, its registers saved
;
; A step (44 bytes at steps + 44 n): EAX EBX ECX EDX ESI EDI EBP (dwords),
; then a dword whose high word becomes ESP's, DS ES FS GS FLAGS, kind:
;   0 = far call to the driver, 1 = HLT rounds (a far call to idle_rounds:
;   the registers must survive the timer interrupts), 2 = hook INT 1Ch,
;   3 = unhook it, 4 = hook INT 1Ch with the key hook (a resident
;   program's: it saves every register, lets interrupts in and waits for a
;   key stroke, so that the keyboard's IRQ runs inside the driver's chained
;   tick). Kinds 2 to 4 use no registers from the step.
; A record (48 bytes at records + 48 n): EAX EBX ECX EDX ESI EDI EBP ESP,
; DS ES FS GS FLAGS SS as they came back, then ESP just before the call.
%include "mz.inc"

STEP_SIZE equ 44
RECORD_SIZE equ 48
MAX_STEPS equ 40

start:
        push cs
        pop ds
        ; Keep the PSP and this 64 KB segment; the rest goes back to DOS
        ; (ES = PSP at the entry).
        mov ah, 4Ah
        mov bx, 1010h
        int 21h
        jc failed
        mov ah, 48h
        mov bx, (driver_size + 15) / 16
        int 21h
        jc failed
        mov [driver_entry + 2], ax
        RESULT 0, ax
        mov es, ax
        xor di, di
        mov si, driver_image
        mov cx, driver_size
        cld
        rep movsb
        push cs
        pop es
        mov word [step], 0
.next:  mov ax, [step]
        cmp ax, [params + 0]
        jae .done
        cmp ax, MAX_STEPS
        jae failed
        mov bx, STEP_SIZE
        mul bx
        add ax, steps
        mov si, ax
        mov di, current_step
        mov cx, STEP_SIZE / 2
        rep movsw
        call run_step
        mov ax, [step]
        mov bx, RECORD_SIZE
        mul bx
        add ax, records
        mov di, ax
        mov si, current_record
        mov cx, RECORD_SIZE / 2
        rep movsw
        inc word [step]
        jmp .next
.done:  mov ax, [step]
        RESULT 1, ax
        mov ax, [first_hook_sp]
        RESULT 2, ax
        mov ax, [lowest_hook_sp]
        RESULT 3, ax
        mov ax, [hook_entries]
        RESULT 4, ax
        mov ax, [irqs_in_hook]
        RESULT 5, ax
        mov ax, [keys_in_hook]
        RESULT 6, ax
        mov ax, [lowest_key_sp]
        RESULT 7, ax
        EXIT 0
failed: EXIT 1

; One step from current_step; its registers as they came back go to
; current_record. Returns with DS = ES = CS, DF = 0, ESP's high word 0.
run_step:
        mov ax, [current_step + 42]
        cmp ax, 2
        je hook_1c
        cmp ax, 3
        je unhook_1c
        cmp ax, 4
        je hook_1c_keys
        mov bx, [driver_entry]
        mov dx, [driver_entry + 2]
        cmp ax, 1
        jne .target
        mov bx, idle_rounds
        mov dx, cs
.target:
        mov [target], bx
        mov [target + 2], dx
        ; ESP's high word from the step, SP as it is
        mov eax, [current_step + 28]
        mov ax, sp
        mov esp, eax
        push word [current_step + 40]   ; FLAGS, loaded last
        mov eax, esp
        add ax, 2                       ; ESP as the callee sees it
        mov [cs:current_record + 44], eax
        mov ebx, [current_step + 4]
        mov ecx, [current_step + 8]
        mov edx, [current_step + 12]
        mov esi, [current_step + 16]
        mov edi, [current_step + 20]
        mov ebp, [current_step + 24]
        mov es, [current_step + 34]
        mov fs, [current_step + 36]
        mov gs, [current_step + 38]
        mov eax, [current_step + 0]
        mov ds, [cs:current_step + 32]
        popf
        call far [cs:target]
        mov [cs:current_record + 0], eax
        mov [cs:current_record + 4], ebx
        mov [cs:current_record + 8], ecx
        mov [cs:current_record + 12], edx
        mov [cs:current_record + 16], esi
        mov [cs:current_record + 20], edi
        mov [cs:current_record + 24], ebp
        mov [cs:current_record + 28], esp
        mov [cs:current_record + 32], ds
        mov [cs:current_record + 34], es
        mov [cs:current_record + 36], fs
        mov [cs:current_record + 38], gs
        mov [cs:current_record + 42], ss
        pushf
        pop word [cs:current_record + 40]
        movzx esp, sp
        push cs
        pop ds
        push cs
        pop es
        cld
        ret

; Far: HLT rounds (params 1) with whatever registers the step gave; only
; the interrupts that end each HLT run meanwhile.
idle_rounds:
        push word [cs:params + 2]
        pop word [cs:rounds_left]
.round: hlt
        pushf
        dec word [cs:rounds_left]
        jz .out
        popf
        jmp .round
.out:   popf
        retf

hook_1c:
        push es
        xor ax, ax
        mov es, ax
        cli
        HOOK_VECTOR 1Ch, old_1c, user_tick
        sti
        pop es
        ret

hook_1c_keys:
        push es
        xor ax, ax
        mov es, ax
        cli
        HOOK_VECTOR 1Ch, old_1c, key_tick
        sti
        pop es
        ret

unhook_1c:
        push es
        xor ax, ax
        mov es, ax
        cli
        RESTORE_VECTOR 1Ch, old_1c
        sti
        pop es
        ret

; The BIOS's user hook, reached from the driver's chained call to the BIOS
; INT 8: acknowledge the interrupt ourselves, let interrupts in and wait
; for the next IRQ 0, which arrives while the driver's handler is still
; running.
user_tick:
        push ax
        mov ax, sp
        cmp word [cs:hook_entries], 0
        jne .seen
        mov [cs:first_hook_sp], ax
.seen:  cmp ax, [cs:lowest_hook_sp]
        jae .higher
        mov [cs:lowest_hook_sp], ax
.higher:
        inc word [cs:hook_entries]
        mov al, 20h
        out 20h, al                     ; non-specific EOI to the 8259
        sti
        hlt                             ; the next interrupt: IRQ 0
        cli
        inc word [cs:irqs_in_hook]
        pop ax
        iret

; The key hook: everything saved, the interrupt acknowledged, then one HLT
; with interrupts on; key strokes come a millisecond apart, so the interrupt
; that ends it is mostly the keyboard's (counted when the BIOS stored a key:
; its buffer's tail at 0040:001C moved). Only one: an IRQ 0 that comes in
; meanwhile is owed its EOI by the driver, which holds back every IRQ after.
key_tick:
        pusha
        push ds
        push es
        inc word [cs:hook_entries]
        cmp sp, [cs:lowest_key_sp]
        jae .high
        mov [cs:lowest_key_sp], sp
.high:
        mov al, 20h
        out 20h, al                     ; non-specific EOI to the 8259
        push 0
        pop ds
        mov bx, [41Ch]
        sti
        hlt
        cli
        cmp bx, [41Ch]
        je .none
        inc word [cs:keys_in_hook]
.none:  pop es
        pop ds
        popa
        iret

driver_entry:   dd 0
target:         dd 0
old_1c:         dd 0
step:           dw 0
rounds_left:    dw 0
first_hook_sp:  dw 0
lowest_hook_sp: dw 0FFFFh
hook_entries:   dw 0
irqs_in_hook:   dw 0
keys_in_hook:   dw 0
lowest_key_sp:  dw 0FFFFh
status_byte:    db 0
                align 4
current_step:   times STEP_SIZE db 0
current_record: times RECORD_SIZE db 0
steps:          times STEP_SIZE * MAX_STEPS db 0
records:        times RECORD_SIZE * MAX_STEPS db 0
song_area:      times 4096 db 0
                align 16
driver_image:   incbin "fmdriver.bin"
driver_size equ $ - driver_image
image_size equ $ - image_start
