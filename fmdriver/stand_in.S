# A stand-in FM driver image until our own driver lands: the entry layout of
# a real one (near jump at offset 0, "FMDRV" at 3-7, far-called with the
# function number in BX), answering as a driver that refuses to start:
# carry set after function -1, every other function a harmless no-op.
	.code16
	.text
	.globl _start
_start:
	.byte	0xE9			# near jump (E9h, 16-bit displacement) to the dispatcher
	.word	dispatch - 3
	.ascii	"FMDRV"
dispatch:
	cmpw	$-1, %bx		# "ready?"
	je	1f
	cmpw	$1, %bx			# status byte address: no previous one
	jne	2f
	xorw	%dx, %dx
2:	xorw	%ax, %ax
	clc
	lret
1:	stc
	lret
