# pitch_registers for the driver image, written by hand: compiled -m16, the
# same steps take twice the bytes (every 16-bit operation on a promoted int
# gets an operand-size prefix). The host build uses the C++ of
# sequencer_voices.inc, which states the rule; the two agree tick for tick
# (tests/loader/music_show_test.cpp).
#
# In:  AX = pitch in 1/128 semitones above MIDI note 0 (signed).
# Out: AX = block << 10 | F-number (A0h, and B0h without the key bit).
# Keeps every register but AX, CX and DX, as -mregparm=3 code expects.
	.code16
	.text
	.globl	pitch_registers
pitch_registers:
	testw	%ax, %ax
	jns	1f
	xorw	%ax, %ax		# below note 0: note 0
1:	cmpw	$127 * 128, %ax
	jle	2f
	movw	$127 * 128, %ax		# above note 127: note 127
2:	pushw	%bx
	movw	%ax, %cx
	andw	$127, %cx		# CX = fraction of a semitone
	shrw	$7, %ax
	movb	$12, %dl
	divb	%dl			# AL = octave, AH = step in the octave
	movb	%al, %dl
	movb	%ah, %bl
	movb	$0, %bh
	addw	%bx, %bx
	movw	fnumber_table + 2(%bx), %ax
	movw	fnumber_table(%bx), %bx
	subw	%bx, %ax		# F-numbers of the next semitone less this one's
	imulw	%cx, %ax		# at most 41 * 127
	shrw	$7, %ax
	addw	%bx, %ax		# AX = F-number at block octave - 1
	movb	%dl, %cl
	decb	%cl			# CL = block
	jns	3f
	shrw	%ax			# below C0: block 0 with half the F-number
	incb	%cl
3:	cmpb	$7, %cl
	jle	4f
	shlw	%ax			# above block 7: a larger F-number
	decb	%cl
	jmp	3b
4:	cmpw	$1023, %ax
	jbe	5f
	shrw	%ax			# beyond the chip's reach: an octave lower
	jmp	4b
5:	shlb	$2, %cl
	orb	%cl, %ah
	popw	%bx
	retl
