/* LOADER.EXE layout. Addresses (VMA) are offsets inside a segment; load
 * addresses (LMA) are offsets in the load image, which DOS places at the load
 * segment. Tiny model first: code, data, BSS and the stack share the load
 * segment (CS = DS = SS). The assets follow, each paragraph-aligned at offset 0
 * of its own segment, reached as load segment + paragraph offset: the image
 * needs no relocations. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_BYTES = 0x2000;

SECTIONS
{
	.text 0 : AT(0) {
		*(.startup)
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : {
		__bss_start = .;
		*(.bss .bss.*) *(COMMON)
		__bss_end = .;
	}
	.stack (NOLOAD) : {
		. = ALIGN(16);
		. += STACK_BYTES;
		__stack_top = .;
	}
	__program_end = .;
	ASSERT(__program_end <= 0x10000, "layout: code, data, BSS and stack must fit one 64 KB segment")

	/* Picture chunk 0 and the palette share chunk 0's segment. */
	.chunk0 0 : AT(ALIGN(__program_end, 16)) {
		*(.asset.chunk0)
		*(.asset.palette)
	}
	.chunk1 0 : AT(ALIGN(LOADADDR(.chunk0) + SIZEOF(.chunk0), 16)) { *(.asset.chunk1) }
	.chunk2 0 : AT(ALIGN(LOADADDR(.chunk1) + SIZEOF(.chunk1), 16)) { *(.asset.chunk2) }
	.chunk3 0 : AT(ALIGN(LOADADDR(.chunk2) + SIZEOF(.chunk2), 16)) { *(.asset.chunk3) }
	.chunk4 0 : AT(ALIGN(LOADADDR(.chunk3) + SIZEOF(.chunk3), 16)) { *(.asset.chunk4) }
	.credits 0 : AT(ALIGN(LOADADDR(.chunk4) + SIZEOF(.chunk4), 16)) { *(.asset.credits) }
	/* The song follows the driver image with no gap. */
	.driver 0 : AT(ALIGN(LOADADDR(.credits) + SIZEOF(.credits), 16)) {
		*(.asset.driver)
		*(.asset.song)
	}
	__image_end = LOADADDR(.driver) + SIZEOF(.driver);

	picture_chunk0_para = LOADADDR(.chunk0) >> 4;
	picture_chunk1_para = LOADADDR(.chunk1) >> 4;
	picture_chunk2_para = LOADADDR(.chunk2) >> 4;
	picture_chunk3_para = LOADADDR(.chunk3) >> 4;
	picture_chunk4_para = LOADADDR(.chunk4) >> 4;
	credits_screen_para = LOADADDR(.credits) >> 4;
	fm_driver_image_para = LOADADDR(.driver) >> 4;
	fm_driver_image_size = fm_driver_image_end - fm_driver_image;
	song_size = song_end - song;
	/* song_ptr: the paragraph just below the song, offset below 16. */
	song_ptr_para = fm_driver_image_para + (song >> 4);
	song_ptr_offset = song & 15;
	/* DOS keeps the PSP (10h paragraphs) and the whole load image. */
	__program_paragraphs = 0x10 + ((__image_end + 15) >> 4);

	ASSERT(picture_chunk0 == 0 && picture_chunk1 == 0 && picture_chunk2 == 0 &&
	       picture_chunk3 == 0 && picture_chunk4 == 0,
	       "layout: every picture_chunk must begin at offset 0 of its own segment")
	ASSERT(picture_palette == 0xF000,
	       "layout: picture_palette must lie at F000h of chunk 0's segment (chunk 0 is 61,440 bytes)")
	ASSERT(SIZEOF(.chunk0) == 0xF300,
	       "layout: chunk 0 and picture_palette must fill F30h paragraphs (palette is 768 bytes)")
	ASSERT(LOADADDR(.chunk1) - LOADADDR(.chunk0) == 0xF300,
	       "layout: picture_chunk 1 must begin F30h paragraphs after chunk 0")
	ASSERT(LOADADDR(.chunk2) - LOADADDR(.chunk1) == 0xF000 &&
	       LOADADDR(.chunk3) - LOADADDR(.chunk2) == 0xF000 &&
	       LOADADDR(.chunk4) - LOADADDR(.chunk3) == 0xF000,
	       "layout: picture_chunks 1 to 4 must lie F00h paragraphs apart (61,440 bytes each)")
	ASSERT(SIZEOF(.chunk4) == 0xF000, "layout: picture_chunk 4 must be 61,440 bytes")
	ASSERT(credits_screen == 0 && SIZEOF(.credits) == 4000,
	       "layout: credits_screen must be 4,000 bytes at offset 0 of its own segment")
	ASSERT(fm_driver_image == 0, "layout: fm_driver_image must begin at offset 0 of its own segment")
	ASSERT(fm_driver_image_size >= 8, "layout: fm_driver_image must hold at least the jump and the signature")
	ASSERT(song == fm_driver_image_end, "layout: song must follow fm_driver_image with no gap")
	ASSERT(song_size >= 0x28, "layout: song must hold at least a CMF header")
	ASSERT(song_ptr_offset < 16 && song_ptr_offset + song_size <= 0x10000,
	       "layout: song_ptr offset plus the song's size must not exceed 65,536")

	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
