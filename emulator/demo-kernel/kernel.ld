/* The demo kernel runs where the loader unpacks it. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
	. = 0x80060000;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	/DISCARD/ : {
		*(.reginfo .MIPS.abiflags .MIPS.options .pdr .gnu.attributes .comment .note.*)
	}
}
