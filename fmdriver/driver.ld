/* The FM driver image: one flat block entered at offset 0 by far call, with
 * CS = DS = SS = the block's segment. Code, data, the zeroed state and both
 * stacks are all in the image: the loader allocates exactly its size. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
	.image 0 : {
		KEEP(*(.header))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
		*(.bss .bss.*) *(COMMON)
		BYTE(0)  /* keeps the zeroed tail in the image */
		. = ALIGN(2);
		__image_end = .;
	}
	ASSERT(_start == 0, "fmdriver: the entry jump must be at offset 0")
	ASSERT(__image_end < 0x14B4, "fmdriver: the image must stay under 5,300 bytes")
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
