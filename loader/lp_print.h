// The loader's formatter and its printf-style entry.
#pragma once
#include <stdint.h>

#include "board.h"

extern "C" void lp_Print(const char* format, const uint32_t* args);

namespace print_detail {
inline uint32_t argument_word(uint32_t word) { return word; }
inline uint32_t argument_word(int32_t word) { return static_cast<uint32_t>(word); }
inline uint32_t argument_word(const char* string) { return board::word_of(string); }
}  // namespace print_detail

// Every argument becomes one 32-bit word of a consecutive array.
template <typename... Args>
inline void console_printf(const char* format, Args... args) {
  const uint32_t words[sizeof...(Args) + 1] = {print_detail::argument_word(args)..., 0};
  lp_Print(format, words);
}
