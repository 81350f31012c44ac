# The controllers for the driver image, written by hand: compiled -m16, the
# same steps take twice the bytes (32-bit addressing of every record). The
# host build uses the C++ of sequencer_controllers.inc, which states the
# rules; the tests play the same songs through both
# (tests/loader/music_driver_test.cpp).
#
# The records' offsets and the flags come from sequencer_offsets.h, which
# sequencer_records.h pins against the C++ records (and says what they hold).
# Every routine keeps every register but AX, CX and DX, as -mregparm=3 code
# expects, and calls C++ of the same kind.
#include "sequencer_offsets.h"
	.code16
	.text

# In: AL = MIDI channel, DL = controller number, CL = value (both 0-127).
	.globl	controller
controller:
	pushw	%bx
	movzbw	%al, %bx
	shlw	$CHANNEL_SHIFT, %bx
	addw	$seq_channels, %bx	# BX = the channel's record
	cmpb	$0x06, %dl
	je	data_entry
	cmpb	$0x07, %dl
	je	volume
	cmpb	$0x0B, %dl
	je	expression
	cmpb	$0x40, %dl
	je	pedal
	cmpb	$0x79, %dl
	je	reset
	cmpb	$0x7B, %dl
	je	notes_off
	subb	$0x62, %dl		# 62h-69h: DL = 0-7
	cmpb	$1, %dl
	jbe	nrpn
	subb	$2, %dl
	je	rpn_lsb
	decb	%dl
	je	rpn_msb
	decb	%dl
	je	marker
	decb	%dl
	je	rhythm
	decb	%dl
	je	fine_up
	decb	%dl
	je	fine_down
done:	popw	%bx
	retl

data_entry:				# 06h: the bend range, with RPN 0 selected
	movb	CHANNEL_FLAGS(%bx), %al
	notb	%al
	testb	$RPN_0, %al
	jnz	done
	xorb	$DEFAULT_BEND_RANGE, %cl
	movb	%cl, CHANNEL_BEND_RANGE(%bx)
	jmp	done

volume:					# 07h
	leaw	CHANNEL_VOLUME(%bx), %dx
	popw	%bx
	jmp	set_loudness
expression:				# 0Bh
	leaw	CHANNEL_EXPRESSION(%bx), %dx
	popw	%bx
	jmp	set_loudness

pedal:					# 40h: sustain, down at 64-127
	andb	$~PEDAL_DOWN, CHANNEL_FLAGS(%bx)
	andb	$PEDAL_DOWN, %cl
	orb	%cl, CHANNEL_FLAGS(%bx)
	testb	%cl, %cl
	jnz	done
	popw	%bx
	jmp	release_held

nrpn:					# 62h, 63h: an NRPN, none of ours
	andb	$~RPN_0, CHANNEL_FLAGS(%bx)
	jmp	done
rpn_lsb:				# 64h
	movb	$RPN_LSB_0, %dl
	jmp	1f
rpn_msb:				# 65h
	movb	$RPN_MSB_0, %dl
1:	orb	%dl, CHANNEL_FLAGS(%bx)	# set while the value is 0
	testb	%cl, %cl
	jz	done
	notb	%dl
	andb	%dl, CHANNEL_FLAGS(%bx)
	jmp	done

marker:					# 66h: the caller sees it in the status byte
	testb	%cl, %cl
	jz	done
	movb	%cl, %al
	popw	%bx
	jmp	music_status_write

rhythm:					# 67h
	testb	%cl, %cl
	setnz	%al
	popw	%bx
	jmp	set_rhythm

fine_down:				# 69h: pitch down, 1/128 semitone a step
	negb	%cl
fine_up:				# 68h: pitch up
	movb	%cl, CHANNEL_FINE(%bx)
	popw	%bx
	jmp	repitch_channel

notes_off:				# 7Bh
	popw	%bx
	jmp	silence_channel

# 79h, reset all controllers, those General MIDI lists: pedal up, wheel
# centred, no RPN selected, expression 127. Volume and the bend range stay.
reset:
	movb	$0, CHANNEL_FLAGS(%bx)
	movw	$0, (%bx)
	pushw	%ax
	calll	release_held
	popw	%ax
	pushw	%ax
	calll	repitch_channel
	popw	%ax
	leaw	CHANNEL_EXPRESSION(%bx), %dx
	movb	$127, %cl
	popw	%bx
	# on into set_loudness

# AL = channel, DX = its volume or expression byte, CL = the new value.
# The channel's sounding notes take the change of the level the two give;
# each keeps its velocity's and channel level's part from its note-on.
set_loudness:
	pushw	%bx
	pushw	%si
	pushw	%di
	movw	%dx, %di
	movb	%al, %bl		# BL = channel
	pushw	%cx
	calll	control_attenuation
	popw	%cx
	xorb	$DEFAULT_LEVEL, %cl
	movb	%cl, (%di)
	movb	%al, %bh		# BH = the level before
	movb	%bl, %al
	calll	control_attenuation
	subb	%bh, %al
	movb	%al, %bh		# BH = the change
	movw	$seq_voices, %di
	xorw	%si, %si
1:	cmpb	%bl, (%di)		# a free voice's FFh is no channel
	jne	2f
	addb	%bh, VOICE_QUIET(%di)
	movb	VOICE_PATCH(%di), %al
	calll	fetch_patch
	movb	modulator_slot(%si), %al
	movb	VOICE_QUIET(%di), %dl
	calll	set_levels
2:	addw	$VOICE_SIZE, %di
	incw	%si
	cmpw	$VOICE_COUNT, %si
	jb	1b
	popw	%di
	popw	%si
	popw	%bx
	retl

# AL = channel: AL = the attenuation its volume and expression give.
	.globl	control_attenuation
control_attenuation:
	pushw	%bx
	movzbw	%al, %bx
	shlw	$CHANNEL_SHIFT, %bx
	movw	seq_channels + CHANNEL_VOLUME(%bx), %ax
	xorw	$DEFAULT_LEVEL << 8 | DEFAULT_LEVEL, %ax # AL = volume, AH = expression
	shrw	$3, %ax			# AL's top four bits (AH's low bit comes in above)
	andw	$0x0F0F, %ax
	movb	%ah, %bl
	movb	$0, %bh
	movb	level_attenuation(%bx), %ah
	movb	%al, %bl
	addb	level_attenuation(%bx), %ah
	movb	%ah, %al
	popw	%bx
	retl
