# The stored assets, each in a section of its own; loader.ld places every one
# at offset 0 of its own segment and checks the layout rules.
# The binaries come from the asset tools (build/assets/).

	.section .asset.chunk0, "a"
	.globl picture_chunk0
picture_chunk0:
	.incbin "chunk0.bin"

	.section .asset.palette, "a"
	.globl picture_palette
picture_palette:
	.incbin "palette.bin"

	.section .asset.chunk1, "a"
	.globl picture_chunk1
picture_chunk1:
	.incbin "chunk1.bin"

	.section .asset.chunk2, "a"
	.globl picture_chunk2
picture_chunk2:
	.incbin "chunk2.bin"

	.section .asset.chunk3, "a"
	.globl picture_chunk3
picture_chunk3:
	.incbin "chunk3.bin"

	.section .asset.chunk4, "a"
	.globl picture_chunk4
picture_chunk4:
	.incbin "chunk4.bin"

	.section .asset.credits, "a"
	.globl credits_screen
credits_screen:
	.incbin "credits.bin"
	.globl credits_screen_end
credits_screen_end:

	.section .asset.driver, "a"
	.globl fm_driver_image
fm_driver_image:
	.incbin "fmdriver.bin"
	.globl fm_driver_image_end
fm_driver_image_end:

	.section .asset.song, "a"
	.globl song
song:
	.incbin "song.cmf"
	.globl song_end
song_end:

# song_ptr: the song's far address, relative to the load segment until the
# start-up adds the load segment to its segment word.
	.data
	.balign 2
	.globl song_ptr
song_ptr:
	.word	song_ptr_offset
	.word	song_ptr_para
