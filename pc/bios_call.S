# intcall(number, in, out): regparm(3), so AL = number, EDX = in, ECX = out.
# The interrupt number is patched into the INT instruction when it changes
# (rarely: the wait loop and the bank switches each use one vector); the near
# jump after a patch flushes the 386's prefetch queue.
#include "record_offsets.h"
	.code16gcc
	.text
	.globl intcall
	.type intcall, @function
intcall:
	cmpb	%al, 3f+1
	je	1f
	movb	%al, 3f+1
	jmp	1f
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal

	# Copy the input record onto the stack and pop it into the registers.
	subw	$BIOSREGS_SIZE, %sp
	movzwl	%sp, %esp
	movw	%ss, %ax
	movw	%ax, %es
	movzwl	%dx, %esi
	movzwl	%sp, %edi
	movw	$BIOSREGS_DWORDS, %cx
	cld
	rep movsl
	popal				# EDI ... EAX (the saved ESP word is skipped)
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	addw	$4, %sp			# FLAGS stay the caller's
3:	int	$0

	# Push all registers in record order and copy them to the output.
	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal
	movw	%ss, %ax		# tiny model: our data segment is SS
	movw	%ax, %ds
	movw	%ax, %es
	movzwl	%sp, %esi
	movzwl	BIOSREGS_SIZE+BIOSREGS_ECX(%esi), %edi	# the caller's ECX: the output pointer
	testw	%di, %di
	jz	4f
	movw	$BIOSREGS_DWORDS, %cx
	cld
	rep movsl
4:
	addw	$BIOSREGS_SIZE, %sp
	popal
	popw	%gs
	popw	%fs
	popfl
	retl
	.size intcall, .-intcall

# far_call_driver(entry, regs): EAX = near pointer to the far entry address,
# EDX = near pointer to the driver_regs record (ax, bx, cx, dx, di, flags).
	.globl far_call_driver
	.type far_call_driver, @function
far_call_driver:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	pushw	%ds
	pushw	%es
	movzwl	%ax, %esi
	movzwl	%dx, %ebp
	pushl	%ebp
	movw	DRIVER_REGS_BX(%ebp), %bx
	movw	DRIVER_REGS_CX(%ebp), %cx
	movw	DRIVER_REGS_DX(%ebp), %dx
	movw	DRIVER_REGS_DI(%ebp), %di
	movw	DRIVER_REGS_AX(%ebp), %ax
	lcallw	*(%esi)
	popl	%ebp
	pushfw
	popw	DRIVER_REGS_FLAGS(%ebp)
	movw	%ax, DRIVER_REGS_AX(%ebp)
	movw	%dx, DRIVER_REGS_DX(%ebp)
	popw	%es
	popw	%ds
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	retl
	.size far_call_driver, .-far_call_driver
