# The voices' keys, pitches and patches for the driver image, written by
# hand; the host build uses the C++ of sequencer_voices.inc, which states the
# rules, and the tests play the same songs through both. Records as in
# controller.S; seq_state (sequencer_records.h checks these offsets):
	.set	s_instrument_segment, 8
	.set	s_instrument_offset, 10
	.set	s_instrument_count, 12
	.set	s_transpose, 14
	.set	s_rhythm, 15
	.set	s_drum_note, 16
	.set	s_clock, 22
	.set	s_patch, 24
	.set	s_shadow, 35		# what the chip's registers hold

	.set	voice_size, 6
	.set	v_note, 1
	.set	v_stamp, 4
	.set	voice_count, 9
	.set	free_voice, 0xFF
	.set	held_note, 0x80
	.set	ch_fine, 3
	.set	ch_bend_range, 6
	.set	ch_flags, 7
	.set	pedal_down, 0x40
	.set	first_drum_channel, 11
	.set	reg_rhythm, 0xBD
	.set	key_on_bit, 0x20
# Every routine keeps every register but AX, CX and DX, as -mregparm=3
# code expects.
	.code16
	.text

# AL = register, DL = value: written unless the chip holds it already
# (each write costs the chip's settling time).
	.globl	update_register
update_register:
	pushw	%bx
	movzbw	%al, %bx
	cmpb	%dl, seq_state + s_shadow(%bx)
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
	movb	seq_state + s_shadow + 0xB0(%bx), %dl
	andb	$~key_on_bit, %dl
	addb	$0xB0, %al
	calll	update_register
	imulw	$voice_size, %bx, %bx
	movb	$free_voice, seq_voices(%bx)
	movw	seq_state + s_clock, %ax
	movw	%ax, seq_voices + v_stamp(%bx)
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
	cmpb	$free_voice, %al
	je	3f
	cmpb	$16, %bl
	je	2f
	cmpb	%al, %bl
	jne	3f
2:	movb	%bh, %al
	pushw	$0			# a call through DI with the 32-bit return
	pushw	$3f			# address that the routine's retl takes
	jmp	*%di
3:	addw	$voice_size, %si
	incb	%bh
	cmpb	$voice_count, %bh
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
	cmpb	$0, seq_state + s_rhythm
	je	9f
	movb	seq_state + s_shadow + reg_rhythm, %dl
	cmpb	$16, %al
	jne	4f
	andb	$0xE0, %dl		# every drum's key
	jmp	5f
4:	subb	$first_drum_channel, %al
	jb	9f
	cmpb	$4, %al
	ja	9f
	movb	%al, %cl
	movb	$0x10, %al		# bass drum 10h ... hi-hat 01h
	shrb	%cl, %al
	notb	%al
	andb	%al, %dl
5:	movb	$reg_rhythm, %al
	jmp	update_register
9:	retl

# AL = MIDI channel, DL = note. A drum's key goes off if it still plays
# that note; a melodic voice is keyed off, or held (held_note) while the
# channel's sustain pedal is down.
	.globl	note_off
note_off:
	incw	seq_state + s_clock
	pushw	%bx
	cmpb	$0, seq_state + s_rhythm
	je	1f
	cmpb	$first_drum_channel, %al
	jb	1f
	subb	$first_drum_channel, %al
	movzbw	%al, %bx
	cmpb	%dl, seq_state + s_drum_note(%bx)
	jne	9f
	movb	%al, %cl
	movb	$0x10, %dl
	shrb	%cl, %dl
	notb	%dl
	andb	seq_state + s_shadow + reg_rhythm, %dl
	movb	$reg_rhythm, %al
	calll	update_register
	jmp	9f
1:	movw	$seq_voices, %bx
	movb	$0, %cl			# CL = voice
2:	cmpb	%al, (%bx)
	jne	3f
	cmpb	%dl, v_note(%bx)
	je	4f
3:	addw	$voice_size, %bx
	incb	%cl
	cmpb	$voice_count, %cl
	jb	2b
	jmp	9f
4:	pushw	%bx
	movzbw	%al, %bx
	shlw	$3, %bx
	testb	$pedal_down, seq_channels + ch_flags(%bx)
	popw	%bx
	jz	5f
	orb	$held_note, v_note(%bx)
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
	shlw	$3, %si			# SI = the channel's record
	movb	seq_channels + ch_bend_range(%si), %al
	xorb	$2, %al
	movb	$0, %ah
	imulw	seq_channels(%si)	# at most 127 * 256 either way
	sarw	%ax			# 1/128 semitones (the wheel's step is 1/256 of the range)
	movw	%ax, %bx
	movb	seq_channels + ch_fine(%si), %al
	cbw
	addw	%ax, %bx
	movb	seq_state + s_transpose, %al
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
	movw	$seq_state + s_patch, %di
	movw	$default_patch, %si
	movb	$0, %ah
	cmpw	seq_state + s_instrument_count, %ax
	jae	1f
	shlw	$4, %ax
	addw	seq_state + s_instrument_offset, %ax
	movw	%ax, %si
	movw	seq_state + s_instrument_segment, %ds
1:	movw	$11, %cx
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
	.set	v_patch, 2
	.set	v_quiet, 3
	.globl	choose_voice
choose_voice:
	pushl	%ebx
	pushw	%si
	movb	%al, %dh		# DH = program
	movb	$voice_count, %dl	# DL = melodic voices
	cmpb	$0, seq_state + s_rhythm
	je	1f
	movb	$6, %dl			# rhythm mode: channels 6-8 are the drums'
1:	xorl	%ebx, %ebx		# EBX = the best key so far
	movw	$seq_voices, %si
	xorw	%cx, %cx		# CL = voice, CH = the best
2:	movb	$1, %ah			# key: sounding 1, its attenuation
	movb	v_quiet(%si), %al
	cmpb	$free_voice, (%si)
	jne	3f
	movw	$0x0200, %ax		# free 2
	cmpb	%dh, v_patch(%si)
	jne	3f
	movb	$3, %ah			# free with the patch 3
3:	shll	$16, %eax
	movw	seq_state + s_clock, %ax
	subw	v_stamp(%si), %ax	# then the age
	cmpl	%ebx, %eax
	jbe	4f
	movl	%eax, %ebx
	movb	%cl, %ch
4:	addw	$voice_size, %si
	incb	%cl
	cmpb	%dl, %cl
	jb	2b
	movb	%ch, %bl
	movzbw	%ch, %si
	imulw	$voice_size, %si, %si
	cmpb	$free_voice, seq_voices(%si)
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
	imulw	$voice_size, %bx, %bx
	movb	seq_voices + v_note(%bx), %cl
	andb	$~held_note, %cl
	movb	$key_on_bit, %ch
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
1:	testb	$held_note, v_note(%si)
	jz	2f
	jmp	key_off
2:	retl
