# The voices' keys, pitches and patches for the driver image, written by
# hand; the host build uses the C++ of sequencer_voices.inc, which states the
# rules, and the tests play the same songs through both. Offsets and
# constants as in controller.S, from sequencer_offsets.h. Every routine keeps
# every register but AX, CX and DX, as -mregparm=3 code expects.
#include "sequencer_offsets.h"
	.code16
	.text

# AL = register, DL = value: written unless the chip holds it already
# (each write costs the chip's settling time).
	.globl	update_register
update_register:
	pushw	%bx
	movzbw	%al, %bx
	cmpb	%dl, seq_state + SEQ_SHADOW(%bx)
	popw	%bx
	je	1f
	movzbl	%al, %eax		# write_register takes whole registers
	movzbl	%dl, %edx
	jmp	write_register
1:	retl

# AL = voice: keyed off and free, its release starting now.
	.globl	key_off
key_off:
	pushw	%bx
	movzbw	%al, %bx
	movb	seq_state + SEQ_SHADOW + 0xB0(%bx), %dl
	andb	$~KEY_ON_BIT, %dl
	addb	$0xB0, %al
	calll	update_register
	imulw	$VOICE_SIZE, %bx, %bx
	movb	$FREE_VOICE, seq_voices(%bx)
	movw	seq_state + SEQ_CLOCK, %ax
	movw	%ax, seq_voices + VOICE_STAMP(%bx)
	popw	%bx
	retl

# AL = MIDI channel, 16 for all; DI = a routine, called for each voice
# sounding on it with AL = the voice, SI = its record.
each_voice:
	pushw	%bx
	pushw	%si
	movb	%al, %bl		# BL = channel
	movb	$0, %bh			# BH = voice
	movw	$seq_voices, %si
1:	movb	(%si), %al
	cmpb	$FREE_VOICE, %al
	je	3f
	cmpb	$16, %bl
	je	2f
	cmpb	%al, %bl
	jne	3f
2:	movb	%bh, %al
	pushw	$0			# a call through DI with the 32-bit return
	pushw	$3f			# address that the routine's retl takes
	jmp	*%di
3:	addw	$VOICE_SIZE, %si
	incb	%bh
	cmpb	$VOICE_COUNT, %bh
	jb	1b
	popw	%si
	popw	%bx
	retl

# AL = MIDI channel, 16 for all: every voice of it keyed off, drums included.
	.globl	silence_channel
silence_channel:
	pushw	%di
	pushw	%ax
	movw	$key_off, %di
	calll	each_voice
	popw	%ax
	popw	%di
	cmpb	$0, seq_state + SEQ_RHYTHM
	je	9f
	movb	seq_state + SEQ_SHADOW + REG_RHYTHM, %dl
	cmpb	$16, %al
	jne	4f
	andb	$0xE0, %dl		# every drum's key
	jmp	5f
4:	subb	$FIRST_DRUM_CHANNEL, %al
	jb	9f
	cmpb	$4, %al
	ja	9f
	movb	%al, %cl
	movb	$0x10, %al		# bass drum 10h ... hi-hat 01h
	shrb	%cl, %al
	notb	%al
	andb	%al, %dl
5:	movb	$REG_RHYTHM, %al
	jmp	update_register
9:	retl

# AL = MIDI channel, DL = note. A drum's key goes off if it still plays
# that note; a melodic voice is keyed off, or held (held_note) while the
# channel's sustain pedal is down.
	.globl	note_off
note_off:
	incw	seq_state + SEQ_CLOCK
	pushw	%bx
	cmpb	$0, seq_state + SEQ_RHYTHM
	je	1f
	cmpb	$FIRST_DRUM_CHANNEL, %al
	jb	1f
	subb	$FIRST_DRUM_CHANNEL, %al
	movzbw	%al, %bx
	cmpb	%dl, seq_state + SEQ_DRUM_NOTE(%bx)
	jne	9f
	movb	%al, %cl
	movb	$0x10, %dl
	shrb	%cl, %dl
	notb	%dl
	andb	seq_state + SEQ_SHADOW + REG_RHYTHM, %dl
	movb	$REG_RHYTHM, %al
	calll	update_register
	jmp	9f
1:	movw	$seq_voices, %bx
	movb	$0, %cl			# CL = voice
2:	cmpb	%al, (%bx)
	jne	3f
	cmpb	%dl, VOICE_NOTE(%bx)
	je	4f
3:	addw	$VOICE_SIZE, %bx
	incb	%cl
	cmpb	$VOICE_COUNT, %cl
	jb	2b
	jmp	9f
4:	pushw	%bx
	movzbw	%al, %bx
	shlw	$CHANNEL_SHIFT, %bx
	testb	$PEDAL_DOWN, seq_channels + CHANNEL_FLAGS(%bx)
	popw	%bx
	jz	5f
	orb	$HELD_NOTE, VOICE_NOTE(%bx)
	jmp	9f
5:	movb	%cl, %al
	calll	key_off
9:	popw	%bx
	retl

# AL = OPL channel, DL = MIDI channel, CL = note, CH = the key-on bit to
# set: A0h and B0h with transpose, bend (its range) and fine tuning.
	.globl	set_pitch
set_pitch:
	pushw	%bx
	pushw	%si
	pushw	%ax			# the OPL channel
	movzbw	%dl, %si
	shlw	$CHANNEL_SHIFT, %si	# SI = the channel's record
	movb	seq_channels + CHANNEL_BEND_RANGE(%si), %al
	xorb	$DEFAULT_BEND_RANGE, %al
	movb	$0, %ah
	imulw	seq_channels(%si)	# at most 127 * 256 either way
	sarw	%ax			# 1/128 semitones (the wheel's step is 1/256 of the range)
	movw	%ax, %bx
	movb	seq_channels + CHANNEL_FINE(%si), %al
	cbw
	addw	%ax, %bx
	movb	seq_state + SEQ_TRANSPOSE, %al
	cbw
	movb	%cl, %dl
	movb	$0, %dh
	addw	%dx, %ax
	shlw	$7, %ax
	addw	%bx, %ax
	pushw	%cx
	calll	pitch_registers
	popw	%cx
	popw	%bx			# BL = the OPL channel
	orb	%ah, %ch		# B0h: the key, block and F-number's top
	movb	%al, %dl
	movb	%bl, %al
	addb	$0xA0, %al
	pushw	%cx
	calll	update_register
	popw	%cx
	movb	%ch, %dl
	movb	%bl, %al
	addb	$0xB0, %al
	calll	update_register
	popw	%si
	popw	%bx
	retl

# AL = program: its 11 register bytes into seq_state's patch, from the
# song's instrument table, or the default patch beyond its end.
	.globl	fetch_patch
fetch_patch:
	pushw	%si
	pushw	%di
	pushw	%ds
	pushw	%es
	pushw	%ds
	popw	%es
	movw	$seq_state + SEQ_PATCH, %di
	movw	$default_patch, %si
	movb	$0, %ah
	cmpw	seq_state + SEQ_INSTRUMENT_COUNT, %ax
	jae	1f
	shlw	$CMF_INSTRUMENT_SHIFT, %ax
	addw	seq_state + SEQ_INSTRUMENT_OFFSET, %ax
	movw	%ax, %si
	movw	seq_state + SEQ_INSTRUMENT_SEGMENT, %ds
1:	movw	$PATCH_BYTES, %cx
	cld
	rep movsb
	popw	%es
	popw	%ds
	popw	%di
	popw	%si
	retl

# AL = program: AL = the voice for a new note of it. Free before sounding,
# free with the patch before free; sounding, the most attenuated; among
# equals the one keyed on or off longest ago. A sounding one is keyed off.
	.globl	choose_voice
choose_voice:
	pushl	%ebx
	pushw	%si
	movb	%al, %dh		# DH = program
	movb	$VOICE_COUNT, %dl	# DL = melodic voices
	cmpb	$0, seq_state + SEQ_RHYTHM
	je	1f
	movb	$MELODIC_VOICES_IN_RHYTHM_MODE, %dl # rhythm mode: channels 6-8 are the drums'
1:	xorl	%ebx, %ebx		# EBX = the best key so far
	movw	$seq_voices, %si
	xorw	%cx, %cx		# CL = voice, CH = the best
2:	movb	$1, %ah			# key: sounding 1, its attenuation
	movb	VOICE_QUIET(%si), %al
	cmpb	$FREE_VOICE, (%si)
	jne	3f
	movw	$0x0200, %ax		# free 2
	cmpb	%dh, VOICE_PATCH(%si)
	jne	3f
	movb	$3, %ah			# free with the patch 3
3:	shll	$16, %eax
	movw	seq_state + SEQ_CLOCK, %ax
	subw	VOICE_STAMP(%si), %ax	# then the age
	cmpl	%ebx, %eax
	jbe	4f
	movl	%eax, %ebx
	movb	%cl, %ch
4:	addw	$VOICE_SIZE, %si
	incb	%cl
	cmpb	%dl, %cl
	jb	2b
	movb	%ch, %bl
	movzbw	%ch, %si
	imulw	$VOICE_SIZE, %si, %si
	cmpb	$FREE_VOICE, seq_voices(%si)
	je	5f
	movb	%bl, %al
	calll	key_off
5:	movb	%bl, %al
	popw	%si
	popl	%ebx
	retl

# AL = voice: its note's pitch, keyed on.
	.globl	set_voice_pitch
set_voice_pitch:
	pushw	%bx
	movzbw	%al, %bx
	imulw	$VOICE_SIZE, %bx, %bx
	movb	seq_voices + VOICE_NOTE(%bx), %cl
	andb	$~HELD_NOTE, %cl
	movb	$KEY_ON_BIT, %ch
	movb	seq_voices(%bx), %dl
	popw	%bx
	jmp	set_pitch

# AL = MIDI channel, 16 for all: its sounding notes retuned.
	.globl	repitch_channel
repitch_channel:
	pushw	%di
	movw	$set_voice_pitch, %di
	calll	each_voice
	popw	%di
	retl

# AL = MIDI channel: its notes released under the pedal are keyed off.
	.globl	release_held
release_held:
	pushw	%di
	movw	$1f, %di
	calll	each_voice
	popw	%di
	retl
1:	testb	$HELD_NOTE, VOICE_NOTE(%si)
	jz	2f
	jmp	key_off
2:	retl
