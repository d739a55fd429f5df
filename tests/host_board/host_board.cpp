/*
 * Holds the state behind the host board's inline functions, which record into it while tests read
 * it back; reset() returns it to its defaults, and string tokens from before a reset are then no
 * longer valid.
 */
#include "board.h"

#include <cstdio>
#include <cstdlib>

namespace host {

Memory memory;
Globals globals;
Uart uart;
std::vector<CacheOp> cache_ops;

namespace {
// Tokens are distinctive and never a plausible host or target address.
constexpr uint32_t kStringTokenBase = 0x5A000000u;
std::vector<const char*> strings;
}  // namespace

void reset() {
  memory = Memory{};
  globals = Globals{};
  uart = Uart{};
  cache_ops.clear();
  strings.clear();
}

uint32_t register_string(const char* string) {
  strings.push_back(string);
  return kStringTokenBase + static_cast<uint32_t>(strings.size() - 1);
}

const char* registered_string(uint32_t word) {
  // Wraps round for a word below the base, so both bounds are tested before the index is used.
  const uint32_t index = word - kStringTokenBase;
  if (word < kStringTokenBase || index >= strings.size()) {
    std::fprintf(stderr, "host board: 0x%08x is not a registered string word\n", word);
    std::abort();
  }
  return strings[index];
}

std::vector<uint8_t> uart_bytes() {
  std::vector<uint8_t> bytes;
  bytes.reserve(uart.thr.size());
  for (uint32_t word : uart.thr) bytes.push_back(static_cast<uint8_t>(word));
  return bytes;
}

}  // namespace host
