# Start-up: the MZ entry point. DOS enters with CS:IP and SS:SP from the
# header (both in the load segment, tiny model) and DS = ES = the PSP.
#
# The program needs a 386 or later: it is compiled with g++ -m16, whose code
# uses 32-bit registers and addressing through operand- and address-size
# prefixes (MOVZX, PUSHAD, FS/GS among them) while the CPU stays in real mode.
# So the first thing it does, in code an 8086 runs, is to tell the processor
# apart by FLAGS bits 12-15: an 8086 or 80186 keeps them all set, a 286 in
# real mode keeps 12-14 (IOPL, NT) clear; a 386 takes what POPF gives it.
# Anything older than a 386 gets one line and errorlevel 3.
	.code16
	.section .startup, "ax"
	.globl _start
_start:
	pushfw
	popw	%ax
	movw	%ax, %cx		# the caller's FLAGS, put back below
	andw	$0x0FFF, %ax
	pushw	%ax
	popfw
	pushfw
	popw	%ax
	andw	$0xF000, %ax
	cmpw	$0xF000, %ax
	je	1f			# bits 12-15 stuck at 1: 8086 or 80186
	movw	%cx, %ax
	orw	$0x7000, %ax
	pushw	%ax
	popfw
	pushfw
	popw	%ax
	pushw	%cx
	popfw
	testw	$0x7000, %ax
	jnz	2f			# they took the value: a 386 or later
1:	pushw	%cs
	popw	%ds
	movw	$needs_386_message, %dx
	movb	$0x09, %ah		# print a "$"-terminated string
	int	$0x21
	movw	$0x4c03, %ax		# end with errorlevel 3
	int	$0x21

	.code16gcc
2:	movzwl	%sp, %esp		# DOS leaves the high word of ESP undefined; -m16 code addresses the stack through ESP
	movw	%ds, %bx		# the PSP segment
	movw	%cs, %dx		# the load segment: CS = DS = ES = SS from here on
	movw	%dx, %ds
	movw	%dx, %es
	cld
	movw	$__bss_start, %di	# zero BSS
	movw	$__bss_end, %cx
	subw	%di, %cx
	xorb	%al, %al
	rep stosb
	movw	%bx, psp_segment
	addw	%dx, song_ptr+2		# the song's segment was relative to the load segment
	# Shrink our memory block to the PSP and the load image, so that later
	# allocations (the FM driver's block) find free conventional memory.
	movw	%bx, %es
	movw	$__program_paragraphs, %bx
	# The immediate word above: mkloader writes the paragraphs of the image
	# it makes there (the song's size sets the image's end).
	.globl	program_paragraphs_word
	.type	program_paragraphs_word, @object
	.set	program_paragraphs_word, . - 2
	movb	$0x4a, %ah
	int	$0x21
	movw	%ds, %ax
	movw	%ax, %es
	xorl	%ebp, %ebp
	calll	main
	movb	$0x4c, %ah		# AL = low byte of main's result
	int	$0x21

	.section .rodata
needs_386_message:
	.ascii	"This program needs a 386 or later.\r\n$"

	.data
	.globl psp_segment
	.balign 2
psp_segment:
	.word	0
