/* SNDPROBE.COM: one flat image at offset 100h of the PSP's segment. */
OUTPUT_FORMAT("binary")
ENTRY(_start)
SECTIONS
{
	.text 0x100 : {
		*(.startup)
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
	}
	.bss : {
		__bss_start = .;
		*(.bss .bss.*) *(COMMON)
		__bss_end = .;
	}
	ASSERT(. <= 0xF000, "SNDPROBE.COM: image and BSS must leave room for the stack below FFFEh")
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
