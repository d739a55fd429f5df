// Board access for the host build: the same functions as the target's
// board.h, backed by test-owned memory and recording every access.
//
// Argument words that hold a string's address are 32 bits on the target; here
// word_of() registers a host pointer and returns a token that string_at()
// turns back into the pointer. No other loader value needs this mapping.
#pragma once
#include <stdint.h>

#include <functional>
#include <vector>

#include "globals.h"
#include "layout.h"

namespace host {

// The regions the target build finds at fixed addresses. Tests point them at
// exactly sized allocations so that sanitizers catch any access outside.
struct Memory {
  uint8_t* kernel_output = nullptr;
  uint32_t* probability_table = nullptr;
  const uint8_t* stream_start = nullptr;
  const uint8_t* stream_end = nullptr;
};

struct CacheOp {
  unsigned op;
  uint32_t address;
  bool operator==(const CacheOp&) const = default;
};

struct Uart {
  std::vector<uint32_t> thr;  // every word written to THR, in order
  uint64_t lsr_reads = 0;
  // Answers the n-th LSR read (counting from 0); by default THRE is set.
  std::function<uint32_t(uint64_t n)> lsr = [](uint64_t) { return uint32_t{layout::UartLsrThre}; };
  // Safety valve for tests of the wait loops: an LSR read past this throws.
  uint64_t lsr_read_limit = UINT64_MAX;
};

// Thrown where the target would stop for good.
struct Halted {};
struct KernelStarted {
  BootArguments args;
  uint32_t entry;
};
struct LsrReadLimitReached {};

extern Memory memory;
extern Globals globals;
extern Uart uart;
extern std::vector<CacheOp> cache_ops;

// Clears everything above and the string-word registry.
void reset();

uint32_t register_string(const char* string);
const char* registered_string(uint32_t word);

// The bytes written to THR, each word's low 8 bits.
std::vector<uint8_t> uart_bytes();

}  // namespace host

namespace board {

inline Globals& globals() { return host::globals; }
inline const uint8_t* stream_start() { return host::memory.stream_start; }
inline const uint8_t* stream_end() { return host::memory.stream_end; }
inline uint8_t* kernel_output() { return host::memory.kernel_output; }
inline uint32_t* probability_table() { return host::memory.probability_table; }

inline const char* string_at(uint32_t word) { return host::registered_string(word); }
inline uint32_t word_of(const char* string) { return host::register_string(string); }

inline uint32_t uart_read_lsr() {
  if (host::uart.lsr_reads >= host::uart.lsr_read_limit) throw host::LsrReadLimitReached{};
  return host::uart.lsr(host::uart.lsr_reads++);
}
inline void uart_write_thr(uint32_t word) { host::uart.thr.push_back(word); }

inline void writeback_invalidate_dcache_line(uint32_t address) {
  host::cache_ops.push_back({CACHE_OP_HIT_WRITEBACK_INV_D, address});
}
inline void invalidate_icache_line(uint32_t address) {
  host::cache_ops.push_back({CACHE_OP_HIT_INVALIDATE_I, address});
}

[[noreturn]] inline void halt() { throw host::Halted{}; }
[[noreturn]] inline void start_kernel(const BootArguments& args, uint32_t entry) {
  throw host::KernelStarted{args, entry};
}

}  // namespace board
