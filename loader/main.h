// The main routine and the header reader it uses.
#pragma once
#include <stdint.h>

// Entered by a jump from startup with the boot arguments still in a0 to a3.
extern "C" [[noreturn]] void unpack_and_start_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// The next stream byte, zero-extended; moves InputCursor on by one.
extern "C" uint32_t stream_read_byte();
