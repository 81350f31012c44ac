# INT 9 filter. Saves AX only and loads no segment register: the interrupted
# code may have any DS. Our data (old_int9_vector, keyboard_last_byte,
# keyboard_released) is reached through CS, our segment.
#
# Every byte but the Esc make code is swallowed, the releases of Shift, Ctrl
# and Alt too: one held when the filter went in would stay down for the BIOS.
# So the filter notes, per modifier key, whether the last byte it withheld
# for that key was its release (a bit of keyboard_released, cleared again by
# a later make code); unhook_keyboard clears the BIOS's flags for those keys.
#include "modifier_bits.h"
	.code16
	.text
	.globl keyboard_filter_isr
	.type keyboard_filter_isr, @function
keyboard_filter_isr:
	pushw	%ax
	inb	$0x60, %al			# the byte that raised IRQ 1
	cmpb	$0x01, %al			# Esc make code
	jne	1f
	popw	%ax
	# The previous handler runs as if the interrupt had gone to it: it
	# reads port 60h again, acknowledges, sends the EOI and IRETs.
	ljmpw	*%cs:old_int9_vector
1:	movb	%al, %ah
	xchgb	%ah, %cs:keyboard_last_byte	# AH: the byte before this one
	cmpb	$0xE1, %ah			# the Pause key's E1 1D 45 E1 9D C5
	je	9f				# holds no Ctrl
	cmpb	$0xE0, %ah			# MOV and JE leave the flags alone
	movb	%al, %ah
	je	3f
	andb	$0x80, %ah			# AH: 80h for a release
	andb	$0x7F, %al			# AL: the key
	cmpb	$0x2A, %al
	jne	2f
	orb	$KEYBOARD_LEFT_SHIFT, %ah
2:	cmpb	$0x36, %al
	jne	2f
	orb	$KEYBOARD_RIGHT_SHIFT, %ah
2:	cmpb	$0x1D, %al
	jne	2f
	orb	$KEYBOARD_LEFT_CTRL, %ah
2:	cmpb	$0x38, %al
	jne	4f
	orb	$KEYBOARD_LEFT_ALT, %ah
	jmp	4f
3:	andb	$0x80, %ah			# after E0, the grey keys (E0 2A and
	andb	$0x7F, %al			# E0 AA are no shift: left out)
	cmpb	$0x1D, %al
	jne	2f
	orb	$KEYBOARD_RIGHT_CTRL, %ah
2:	cmpb	$0x38, %al
	jne	4f
	orb	$KEYBOARD_RIGHT_ALT, %ah
4:	testb	$0x7F, %ah			# a modifier key?
	je	9f
	testb	$0x80, %ah
	je	5f
	andb	$0x7F, %ah
	orb	%ah, %cs:keyboard_released	# its release withheld
	jmp	9f
5:	notb	%ah
	andb	%ah, %cs:keyboard_released	# pressed again: down after all
9:	inb	$0x61, %al			# system control port B
	movb	%al, %ah
	orb	$0x80, %al
	outb	%al, $0x61			# bit 7 high: acknowledge the keyboard ...
	movb	%ah, %al
	outb	%al, $0x61			# ... and back as it was
	movb	$0x20, %al
	outb	%al, $0x20			# non-specific EOI to the master PIC
	popw	%ax
	iretw
	.size keyboard_filter_isr, .-keyboard_filter_isr
