# next_byte, read_quantity and sysex for the driver image, written by hand
# (the host build uses the C++ of sequencer_events.inc, which states the rules).
# They keep every register but AX (read_quantity and sysex also CX and DX),
# as -mregparm=3 code expects; read_quantity and sysex count on next_byte
# keeping CX and DX.
#include "sequencer_offsets.h"
	.code16
	.text

# AL = the music block's next byte; FFh, with music_overrun set, once the
# position has passed the end of the segment.
	.globl	next_byte
next_byte:
	cmpw	$0, music_position + 2
	je	1f
	movb	$1, music_overrun
	movb	$0xFF, %al
	retl
1:	pushw	%es
	pushw	%bx
	movw	music_segment, %es
	movw	music_position, %bx
	movb	%es:(%bx), %al
	incl	music_position
	popw	%bx
	popw	%es
	retl

# EAX = a variable-length quantity of up to four bytes, 7 bits each, high
# bits first; a byte with bit 7 clear is the last.
	.globl	read_quantity
read_quantity:
	xorl	%edx, %edx
	movb	$4, %cl
1:	calll	next_byte
	shll	$7, %edx
	movb	%al, %ah
	andb	$0x7F, %al
	orb	%al, %dl
	testb	%ah, %ah
	jns	2f
	decb	%cl
	jnz	1b
2:	movl	%edx, %eax
	retl

# A sysex after its F0 (the rules, and our chip writes, in sequencer_events.inc):
# its length, then the bytes; for manufacturer 7Dh the triples r v h, each
# a write of v | (h & 2) << 6 to r | (h & 1) << 7 (none above F5h). Ends at
# an F7 before its stated end, else at that end.
	.globl	sysex
sysex:
	pushl	%ebx
	calll	read_quantity
	addl	music_position, %eax
	movl	%eax, %ebx		# EBX = where its length says it ends
	calll	next_byte
	cmpb	$CHIP_WRITES_ID, %al
	jne	3f
1:	calll	next_byte
	testb	%al, %al
	js	3f
	movb	%al, %cl		# CL = register
	calll	next_byte
	movb	%al, %ch		# CH = value
	calll	next_byte		# AL = their eighth bits
	shrb	%al
	jnc	2f
	orb	$0x80, %cl
2:	shrb	%al
	jnc	2f
	orb	$0x80, %ch
2:	cmpb	$LAST_REGISTER, %cl
	ja	1b
	movzbl	%cl, %eax		# write_register takes whole registers
	movzbl	%ch, %edx
	calll	write_register
	jmp	1b
3:	testb	%al, %al		# on to a byte with bit 7 set
	js	4f
	calll	next_byte
	jmp	3b
4:	cmpb	$0xF7, %al
	jne	5f
	cmpl	%ebx, music_position
	jbe	6f
5:	movl	%ebx, music_position
6:	popl	%ebx
	retl
