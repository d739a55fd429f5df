/*
 * The boot image: the loader image as the one loadable segment, at the address
 * where the boot firmware loads and enters it.
 */
#include "layout.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = IMAGE_LOAD_ADDRESS;
	.text : {
		startup = .;
		*(.text)
	}
}
