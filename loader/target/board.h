// Board access for the real target: every function is a constant or a single
// instruction once inlined. The host build has its own board.h with the same
// functions, recording what the loader does instead.
#pragma once
#include <stdint.h>

#include "globals.h"
#include "layout.h"

// Placed by the link script from the final layout of the image.
extern "C" {
extern Globals GlobalsBlock;
extern const uint8_t StreamStart[];
extern const uint8_t StreamEnd[];
extern uint32_t StackTop[];
}

namespace board {

// ---- memory map ----
inline Globals& globals() { return GlobalsBlock; }
inline const uint8_t* stream_start() { return StreamStart; }
inline const uint8_t* stream_end() { return StreamEnd; }
inline uint8_t* kernel_output() { return reinterpret_cast<uint8_t*>(layout::KernelLoadAddress); }
inline uint32_t* probability_table() { return StackTop; }

// A 32-bit argument word that holds a string's address, and back.
inline const char* string_at(uint32_t word) { return reinterpret_cast<const char*>(word); }
inline uint32_t word_of(const char* string) { return reinterpret_cast<uint32_t>(string); }

// ---- UART: single uncached 32-bit accesses ----
inline uint32_t uart_read_lsr() { return *reinterpret_cast<volatile uint32_t*>(layout::UartLsr); }
inline void uart_write_thr(uint32_t word) { *reinterpret_cast<volatile uint32_t*>(layout::UartThr) = word; }

// ---- caches ----
template <unsigned Op>
inline void cache_line(uint32_t address) {
  asm volatile("cache %0, 0(%1)" : : "i"(Op), "r"(address) : "memory");
}
inline void writeback_invalidate_dcache_line(uint32_t address) {
  cache_line<CACHE_OP_HIT_WRITEBACK_INV_D>(address);
}
inline void invalidate_icache_line(uint32_t address) { cache_line<CACHE_OP_HIT_INVALIDATE_I>(address); }

// ---- leaving the loader ----
// Neither comes back, so without "memory" the compiler might drop or sink
// the stores before them: the kernel, or whoever looks at a halted board,
// must find memory as the source left it.
[[noreturn]] inline void halt() {
  asm volatile(
      ".set push\n\t.set noreorder\n"
      "1:\tb 1b\n\t nop\n\t.set pop" ::: "memory");
  __builtin_unreachable();
}

// The boot arguments back in a0 to a3, the stack pointer back where startup
// put it, and a jump without link: the kernel never returns. A plain jr, with
// no hazard barrier after the cache loop: the start message's UART waits
// stand between them. The emulator models no hazard, so its tests cannot
// show whether a barrier would be needed.
[[noreturn]] inline void start_kernel(const BootArguments& args, uint32_t entry) {
  register uint32_t a0 asm("$4") = args.a0;
  register uint32_t a1 asm("$5") = args.a1;
  register uint32_t a2 asm("$6") = args.a2;
  register uint32_t a3 asm("$7") = args.a3;
  const uint32_t first_sp = reinterpret_cast<uint32_t>(StackTop) - layout::StackArgumentArea;
  asm volatile(
      ".set push\n\t.set noreorder\n\t"
      "move $sp, %[sp]\n\t"
      "jr %[entry]\n\t nop\n\t.set pop"
      :
      : "r"(a0), "r"(a1), "r"(a2), "r"(a3), [sp] "r"(first_sp), [entry] "r"(entry)
      : "memory");
  __builtin_unreachable();
}

}  // namespace board
