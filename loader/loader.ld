/*
 * The loader image: code (startup first), string constants, then the stream
 * to the image's end. The globals, the stack and the probability table follow
 * from the final placement. Preprocessed with layout.h.
 */
#include "layout.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = LOADER_LINK_ADDRESS;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}
	/* SUBALIGN: each string is its own input section (-fdata-sections). */
	.rodata ALIGN(STRING_ALIGN) : SUBALIGN(STRING_ALIGN) {
		*(.rodata .rodata.*)
		. = ALIGN(STRING_ALIGN);
	}
	.stream ALIGN(STREAM_ALIGN) : {
		StreamStart = .;
		KEEP(*(.stream))
		StreamEnd = .;
	}
	GlobalsBlock = ALIGN(StreamEnd, GLOBALS_ALIGN);
	GlobalsEnd = GlobalsBlock + GLOBALS_SIZE;
	StackTop = GlobalsEnd + LOADER_STACK_SIZE;

	/* The image carries no writable data: every variable lives in
	 * GlobalsBlock, on the stack or in the probability table. */
	.forbidden (NOLOAD) : {
		ForbiddenStart = .;
		*(.data .data.* .sdata .sdata.* .lit4 .lit8 .sbss .sbss.* .scommon)
		*(.bss .bss.* COMMON .got .got.* .ctors .ctors.* .dtors .init_array* .fini_array*)
		ForbiddenEnd = .;
	}

	/DISCARD/ : {
		*(.reginfo .MIPS.abiflags .MIPS.options .pdr .mdebug.* .gnu.attributes)
		*(.comment .note.* .eh_frame .eh_frame_hdr)
	}
}

ASSERT(ForbiddenEnd == ForbiddenStart,
       "loader: writable data, small data, GOT, BSS or constructors found; keep state in GlobalsBlock or on the stack")
ASSERT(StreamStart % STREAM_ALIGN == 0, "loader: the stream must start on a 4-byte boundary")
ASSERT(StackTop % 8 == 0, "loader: the O32 stack must be 8-byte aligned")
