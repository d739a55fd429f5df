// Runs lp_Print on exactly sized copies of a format, its argument words and
// its strings, so that the sanitizer catches a read past any of them.
#pragma once
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "lp_print.h"
#include "print_cases.h"

namespace print_test {

using console_cases::Arg;

inline std::unique_ptr<char[]> exact_copy(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

struct PrintCall {
  PrintCall(const std::string& format_text, const std::vector<Arg>& args)
      : format(exact_copy(format_text)), words(new uint32_t[args.size()]) {
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i].string) {
        strings.push_back(exact_copy(*args[i].string));
        words[i] = board::word_of(strings.back().get());
      } else {
        words[i] = args[i].word;
      }
    }
  }
  void run() const { lp_Print(format.get(), words.get()); }

  std::unique_ptr<char[]> format;
  std::unique_ptr<uint32_t[]> words;
  std::vector<std::unique_ptr<char[]>> strings;
};

}  // namespace print_test
