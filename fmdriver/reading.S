# next_byte and read_quantity for the driver image, written by hand (the
# host build uses the C++ of sequencer.cpp, which states the rules). Both
# keep every register but AX (and read_quantity CX and DX), as -mregparm=3
# code expects; read_quantity counts on next_byte keeping CX and DX.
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
