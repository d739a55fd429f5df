// The formatter's and number formatting's cases, shared by the host tests
// and by the target test that runs the cross-built routines on them.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "console_text.h"

namespace console_cases {

// One argument word, or a string whose address becomes the word.
struct Arg {
  Arg(uint32_t w) : word(w) {}
  Arg(int32_t w) : word(static_cast<uint32_t>(w)) {}
  Arg(const char* s) : string(s) {}
  Arg(const std::string& s) : string(s) {}
  uint32_t word = 0;
  std::optional<std::string> string;
};

struct PrintCase {
  std::string format;
  std::vector<Arg> args;  // exactly the words the format takes
  std::string text;       // as written, line feeds alone; for a fatal case what comes before the message
};

// lp_Print returns after these.
const std::vector<PrintCase>& print_cases();
// Literal runs and fields of exactly 256 bytes.
const std::vector<PrintCase>& longest_print_cases();
// These end in the fatal message and the halt.
const std::vector<PrintCase>& fatal_print_cases();

inline const std::string kFatalMessage = "fatal error in lp_Print!";

using console_text::on_the_wire;

struct NumberCase {
  uint32_t value;
  uint32_t base;
  int32_t negative;
  int32_t width;
  int32_t left_justify;
  char pad_char;
  int32_t upper_case;
  std::string field;
};

const std::vector<NumberCase>& number_cases();
std::string describe(const NumberCase& c);

}  // namespace console_cases
