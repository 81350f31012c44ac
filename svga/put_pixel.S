# put_pixel and bank_switch: the hot path of the picture draw, 307,200 calls.
# regparm(3): put_pixel(AX = x, DX = y, CX = colour); EBX, ESI, EDI, EBP are
# preserved, as the compiler expects of every function.
#include "svga_state_offsets.h"
	.code16gcc
	.text

	.equ	current_bank, svga_state+SVGA_STATE_CURRENT_BANK
	.equ	screen_width, svga_state+SVGA_STATE_SCREEN_WIDTH
	.equ	screen_height, svga_state+SVGA_STATE_SCREEN_HEIGHT

	.globl put_pixel
	.type put_pixel, @function
put_pixel:
	# The bounds are never negative (0 before the mode set, 640 x 480 after),
	# so one unsigned compare is both signed tests: x < 0 or x >= width.
	cmpw	screen_width, %ax
	jae	9f
	cmpw	screen_height, %dx
	jae	9f
	pushl	%ebx
	movw	%ax, %bx
	movw	%dx, %ax
	mulw	screen_width		# DX:AX = y * width, unsigned 16 x 16 -> 32
	addw	%bx, %ax
	adcw	$0, %dx			# DX = bank (high word), AX = address in the window
	movw	%ax, %bx
	cmpw	current_bank, %dx
	jne	2f
1:	pushw	$0xa000
	popw	%fs
	movb	%cl, %fs:(%bx)
	popl	%ebx
9:	retl
2:	pushl	%ecx			# the bank routine may clobber EAX, ECX, EDX
	movzwl	%dx, %eax
	calll	bank_switch
	popl	%ecx
	jmp	1b
	.size put_pixel, .-put_pixel

# bank_switch(AX = bank): mask interrupts, record the bank and hand over to
# the adapter's routine; its return goes straight back to our caller.
	.globl bank_switch
	.type bank_switch, @function
bank_switch:
	cli
	movw	%ax, current_bank
	jmpl	*svga_state+SVGA_STATE_BANK_ROUTINE
	.size bank_switch, .-bank_switch
