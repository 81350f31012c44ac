# The driver image's head and its two ways in: the far call at offset 0 and
# the INT 8 handler. Both save every register of the code they come from,
# run the compiled code on a stack of the driver's own (SS = DS = ES = CS),
# and give everything back: compiled -m16 code and the loader's draw loop
# keep values in the high words of 32-bit registers and in FS and GS.
#include "call_frame.h"
	.code16
	.section .header, "ax"
	.globl _start
_start:
	.byte	0xE9			# near jump (16-bit displacement) to the dispatcher
	.word	far_call_entry - 3
	.ascii	"FMDRV"

	.text
# Far call: BX = function, AX/CX/DX/DI arguments. Results: AX, for some
# functions DX, and the carry flag; DF comes back clear.
far_call_entry:
	pushfl
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movw	%ax, %cs:call_frame+CALL_FRAME_AX
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%bx, call_frame+CALL_FRAME_BX
	movw	%cx, call_frame+CALL_FRAME_CX
	movw	%dx, call_frame+CALL_FRAME_DX
	movw	%di, call_frame+CALL_FRAME_DI
	movw	%ss, caller_ss
	movl	%esp, caller_esp
	movw	%ax, %ss		# interrupts wait one instruction after a load of SS
	movl	$stack_top, %esp
	movw	%ax, %es
	cld
	calll	driver_dispatch
	movw	caller_ss, %ss
	movl	caller_esp, %esp
	# The saved frame, from SP: GS FS ES DS (8 bytes), PUSHAD (EDI ESI EBP
	# ESP EBX EDX ECX EAX, 32 bytes), EFLAGS. BP addresses it through SS;
	# POPAD restores BP.
	movw	%sp, %bp
	movw	call_frame+CALL_FRAME_RESULT_AX, %ax
	movw	%ax, 36(%bp)		# AX
	testb	$CALL_FRAME_HAS_DX, call_frame+CALL_FRAME_RESULT_FLAGS
	jz	1f
	movw	call_frame+CALL_FRAME_RESULT_DX, %ax
	movw	%ax, 28(%bp)		# DX
1:	andw	$~0x0401, 40(%bp)	# CF and DF clear
	movb	call_frame+CALL_FRAME_RESULT_FLAGS, %al
	andb	$CALL_FRAME_CARRY, %al
	orb	%al, 40(%bp)		# CF = the result's carry
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	popfl
	lret

# IRQ 0 at the song clock. Never re-entered: a tick that arrives while one
# is being handled (only possible if the chained handler lets interrupts
# in) is counted and handled when the running one is done; its EOI is owed
# until then, which holds back further IRQ 0s meanwhile. A tick that
# interrupts one of the driver's own functions (SS = CS) goes on below it on
# the same stack; any other switches to the driver's stack.
	.globl int8_entry
int8_entry:
	cmpb	$0, %cs:timer_busy
	jne	9f
	movb	$1, %cs:timer_busy
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movw	%ss, %cs:irq_ss
	movl	%esp, %cs:irq_esp
	movw	%cs, %ax
	movw	%ss, %dx
	cmpw	%ax, %dx
	je	2f
	movw	%ax, %ss
	movl	$stack_top, %esp
2:	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cld
	calll	timer_tick
	testb	%al, %al
	jz	3f
	pushfw				# IF = 0: the chained handler's IRET keeps it so
	lcallw	*%cs:previous_int8	# it sends the EOI
	jmp	4f
3:	movb	$0x20, %al
	outb	%al, $0x20		# EOI to the 8259
4:	cli
	cmpb	$0, %cs:pending_ticks
	je	5f
	decb	%cs:pending_ticks
	jmp	2b
5:	movw	%cs:irq_ss, %ss
	movl	%cs:irq_esp, %esp
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	movb	$0, %cs:timer_busy
	iret
9:	incb	%cs:pending_ticks
	iret

	.bss
caller_ss:	.skip 2
irq_ss:		.skip 2
caller_esp:	.skip 4
irq_esp:	.skip 4
timer_busy:	.skip 1
pending_ticks:	.skip 1
	.balign 4
# One stack for the driver's functions and for ticks (a tick during a
# function runs below its frames), the chained BIOS tick and whatever that
# runs: an INT 1Ch hook that lets interrupts in takes the keyboard's IRQ
# here too. Measured on the emulated PC: 80 bytes over the show, the
# sequencer's deepest; a resident hook's saved registers and a keyboard IRQ
# inside it end 40 bytes below the top. The worst case adds a tick that
# interrupts a function while the song plays (about 35 bytes of its frames
# and the 46 the handler saves) and a real BIOS's INT 8 and INT 9 with
# INT 15h (some 50 bytes more than the emulated ones): about 170 of 256.
# Tests check 64 bytes of headroom.
	.globl stack_bottom, stack_top
stack_bottom:
	.skip	256
stack_top:
