# INT 9 filter. Saves AX only and loads no segment register: the interrupted
# code may have any DS. old_int9_vector is reached through CS, our segment.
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
1:	inb	$0x61, %al			# system control port B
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
