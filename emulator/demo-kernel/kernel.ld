/* The demo kernel runs where the loader unpacks it. Preprocessed with
 * loader/layout.h. */
#include "layout.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
	. = KERNEL_LOAD_ADDRESS;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	/DISCARD/ : {
		*(.reginfo .MIPS.abiflags .MIPS.options .pdr .gnu.attributes .comment .note.*)
	}
}
