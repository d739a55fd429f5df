/*
 * Holds the expected results for lp_Print and format_number as tables. Print cases are split by
 * outcome: ordinary output, runs and fields at the 256-byte limit, and those that halt. Each table
 * is a function-local static, built at the first call and kept until exit, so callers may hold on
 * to the references.
 */
#include "print_cases.h"

namespace console_cases {

using namespace std::string_literals;

// The odd-looking results follow from a fixed order inside a directive: one "l" directly after the
// percent sign, then "-" or "0", then the width. A character out of place ends the directive as an
// unknown conversion and is printed. In "%lld%d" the second "l" is printed, "d" is plain text, and
// only "%d" takes the 7, giving "ld7".
const std::vector<PrintCase>& print_cases() {
  static const std::string abcdef = "abcdef";
  // Zero fill applies to right-justified numbers only, with the sign in front and counted in the
  // width: -42 in "%05d" gives "-0042". Characters and strings are filled with spaces. "%c" with 0
  // expects no text because console_write drops a lone NUL, while "%2c" sends its NUL as part of a
  // two-byte field.
  static const std::vector<PrintCase> cases = {
      {"Starting kernel at %08x...\n\n", {0x80060000u}, "Starting kernel at 80060000...\n\n"},
      {"", {}, ""},
      {"plain\n", {}, "plain\n"},
      // width and fill
      {"%8x", {0x1Fu}, "      1f"},
      {"%-8x", {0x1Fu}, "1f      "},
      {"%-08x", {0x1Fu}, "1f      "},
      {"%08b", {5u}, "00000101"},
      {"%b", {0u}, "0"},
      {"%00d", {42}, "42"},
      {"%005d", {42}, "00042"},
      {"%2d", {12345}, "12345"},
      // precision is skipped
      {"%5.3d", {42}, "   42"},
      {"%8.8X", {0xBEEFu}, "    BEEF"},
      {"%.2s", {abcdef}, "abcdef"},
      {"%.d", {7}, "7"},
      // signs
      {"%5d", {-42}, "  -42"},
      {"%05d", {-42}, "-0042"},
      {"%-5d", {-42}, "-42  "},
      {"%d", {INT32_MIN}, "-2147483648"},
      {"%u", {0x80000000u}, "2147483648"},
      {"%u", {0xFFFFFFFFu}, "4294967295"},
      {"%x", {0u}, "0"},
      {"%x", {0xFFFFFFFFu}, "ffffffff"},
      {"%o", {8u}, "10"},
      // upper case forms
      {"%X", {0xBEEFu}, "BEEF"},
      {"%O", {0xFFFFFFFFu}, "37777777777"},
      {"%U", {0xFFFFFFFFu}, "4294967295"},
      {"%D", {-5}, "-5"},
      // "l"
      {"%ld", {-3}, "-3"},
      {"%l5d", {7}, "    7"},
      {"%lld%d", {7}, "ld7"},
      {"%-ld%d", {7}, "ld7"},
      // out of order
      {"%0-5d%d", {7}, "-5d7"},
      {"%5-d", {}, "-d"},
      // conversions outside the table take no word
      {"%%", {}, "%"},
      {"%5%", {}, "%"},
      {"%i", {}, "i"},
      {"%q%d", {7}, "q7"},
      {"%B%C%S%p%n", {}, "BCSpn"},
      {"100%% sure", {}, "100% sure"},
      {"%99999999999999999999%", {}, "%"},
      // characters
      {"%3c", {0x41u}, "  A"},
      {"%-3c", {0x41u}, "A  "},
      {"%03c", {0x41u}, "  A"},
      {"%c", {0x141u}, "A"},
      {"%c", {0u}, ""},
      {"%2c", {0u}, " \0"s},
      {"%c", {0xE9u}, "\xE9"},
      // strings
      {"%5s", {"abc"}, "  abc"},
      {"%-5s", {"abc"}, "abc  "},
      {"%05s", {"abc"}, "  abc"},
      {"%2s", {abcdef}, "abcdef"},
      {"%s", {""}, ""},
      {"%1s", {""}, " "},
      {"[%s|%s]", {"a\n", "b\xE9"}, "[a\n|b\xE9]"},
      // the format ends inside a directive
      {"abc%", {}, "abc"},
      {"abc%-", {}, "abc"},
      {"abc%05", {}, "abc"},
      {"abc%l", {}, "abc"},
      {"abc%.", {}, "abc"},
      {"abc%-08.3", {}, "abc"},
      // several directives take their words in order
      {"%d %x %c %s!\n", {-1, 0xABu, 0x5Au, "end"}, "-1 ab Z end!\n"},
  };
  return cases;
}

const std::vector<PrintCase>& longest_print_cases() {
  static const std::string run256(256, 'r');
  static const std::string string256(256, 's');
  // The limit holds for each run and field, not for the whole output: the second case sends 513
  // bytes. Extra leading zeros do not add to the width.
  static const std::vector<PrintCase> cases = {
      {run256, {}, run256},
      {run256 + "%d" + run256, {7}, run256 + "7" + run256},
      {"%256d", {7}, std::string(255, ' ') + "7"},
      {"%-0256d", {-7}, "-7" + std::string(254, ' ')},
      {"%256c", {0x41u}, std::string(255, ' ') + "A"},
      {"%256s", {""}, std::string(256, ' ')},
      {"%s", {string256}, string256},
      {"%-256s", {string256}, string256},
      {"%0000000000000000000256x", {1u}, std::string(255, '0') + "1"},
  };
  return cases;
}

const std::vector<PrintCase>& fatal_print_cases() {
  static const std::string run257(257, 'r');
  static const std::string string257(257, 's');
  // The text is what was sent before the refusal. A width below the string's length does not cut
  // it, so "%10s" with 257 bytes fails too. 4294967297 is 2^32 + 1 and would wrap to a width of 1;
  // 2147483648 would turn negative as a signed 32-bit value.
  static const std::vector<PrintCase> cases = {
      {run257, {}, ""},
      {"%d" + run257, {7}, "7"},
      {"%257d", {7}, ""},
      {"%-257d", {7}, ""},
      {"%0257x", {7u}, ""},
      {"%257c", {0x41u}, ""},
      {"%257s", {""}, ""},
      {"%s", {string257}, ""},
      {"%10s", {string257}, ""},
      {"ok %257d", {7}, "ok "},
      {"ok\n%1000s", {"x"}, "ok\n"},
      // widths past 32 bits: refused, never wrapped to a small field
      {"%4294967297d", {7}, ""},
      {"%99999999999999999999c", {0x41u}, ""},
      {"%-2147483648s", {"x"}, ""},
  };
  return cases;
}


// The value is a magnitude and the sign a separate flag, so 0 with the flag gives "-0". A '0' fill
// goes between sign and digits ("-005"), any other fill before the sign ("*-7"). Left
// justification fills with spaces whatever the pad character. A width that is negative or shorter
// than the number changes nothing.
const std::vector<NumberCase>& number_cases() {
  // The flag 0x100 has a zero low byte, which a test of that byte alone would miss. The "a" after
  // the \xE9 bytes is a separate literal because a hex escape would otherwise swallow it.
  static const std::vector<NumberCase> cases = {
      {0, 10, 0, 0, 0, ' ', 0, "0"},
      {255, 16, 0, 0, 0, ' ', 1, "FF"},
      {255, 16, 0, 0, 0, ' ', 0, "ff"},
      {5, 10, 0, 3, 0, '0', 0, "005"},
      {5, 10, 0, 3, 0, ' ', 0, "  5"},
      {5, 10, 1, 4, 0, '0', 0, "-005"},
      {5, 10, 1, 4, 0, ' ', 0, "  -5"},
      {5, 10, 1, 4, 1, ' ', 0, "-5  "},
      {5, 10, 1, 4, 1, '0', 0, "-5  "},
      {5, 10, 0, 4, 1, '0', 0, "5   "},
      {5, 10, 1, 3, 0, '0', 0, "-05"},
      {5, 10, 1, 2, 0, '0', 0, "-5"},
      {5, 10, 1, 0, 0, '0', 0, "-5"},
      {65535, 10, 0, 2, 0, ' ', 0, "65535"},
      {65535, 10, 0, 2, 1, ' ', 0, "65535"},
      {7, 10, 1, 3, 0, '*', 0, "*-7"},
      {5, 2, 0, 8, 0, '0', 0, "00000101"},
      {0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
      {8, 8, 0, 0, 0, ' ', 0, "10"},
      {0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
      {0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
      {0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
      {0, 10, 1, 0, 0, ' ', 0, "-0"},
      {42, 10, 0, -3, 0, ' ', 0, "42"},
      {0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
      {0x1F, 16, 0, 8, 0, '0', 1, "0000001F"},
      {0x1F, 16, 0, 8, 1, ' ', 0, "1f      "},
      {255, 16, 1, 6, 0, '0', 1, "-000FF"},
      {255, 16, 1, 6, 0, ' ', 0, "   -ff"},
      {35, 36, 0, 0, 0, ' ', 1, "Z"},
      // any nonzero value sets a flag; a fill byte above 0x7F stays that byte
      {255, 16, -1, 6, 0x100, ' ', 2, "-FF   "},
      {10, 16, 0, 3, 0, '\xE9', 0, "\xE9\xE9" "a"},
      // no bound of its own on the width
      {123, 10, 0, 300, 0, ' ', 0, std::string(297, ' ') + "123"},
      {123, 10, 1, 300, 0, '0', 0, "-" + std::string(296, '0') + "123"},
      {123, 10, 1, 300, 1, ' ', 0, "-123" + std::string(296, ' ')},
  };
  return cases;
}

std::string describe(const NumberCase& c) {
  // The cast prints the pad byte as 0 to 255, so \xE9 reads 233 even where char is signed.
  return "value " + std::to_string(c.value) + " base " + std::to_string(c.base) + " negative " +
         std::to_string(c.negative) + " width " + std::to_string(c.width) + " left " +
         std::to_string(c.left_justify) + " pad " + std::to_string(static_cast<unsigned char>(c.pad_char)) +
         " upper " + std::to_string(c.upper_case);
}

}  // namespace console_cases
