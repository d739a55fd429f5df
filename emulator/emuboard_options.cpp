/*
 * Turns emuboard's command line into an Options value, or throws an OptionError that says what is
 * wrong. parse_options walks the arguments once and passes each value to word, number or seconds,
 * which check the written form of the text before they convert it. The checks are stricter than
 * the C library's conversions, so a mistyped value is refused rather than read as something else.
 * The limits get their defaults before the walk, and a repeated option overwrites its earlier
 * value.
 */
#include "emuboard_options.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace emuboard {

const char kUsage[] =
    "usage: emuboard --image FILE [--args A0 A1 A2 A3] [--live] [--load ADDR] [--entry ADDR]\n"
    "                [--stop-at ADDR] [--stop-at-kernel] [--kernel-seconds S] [--max-seconds S]\n"
    "                [--max-instructions N] [--count]\n"
    "\n"
    "  --image FILE          the boot image (an ELF file) the boot firmware loads and enters\n"
    "  --args A0 A1 A2 A3    the four boot arguments (default 0 0 0 0)\n"
    "  --live                show the console as it comes\n"
    "  --load ADDR           load the first segment at ADDR (the others move with it)\n"
    "  --entry ADDR          enter at ADDR instead of the image's entry point\n"
    "  --stop-at ADDR        stop when execution reaches ADDR\n"
    "  --stop-at-kernel      stop at the jump into the kernel instead of running it on\n"
    "  --kernel-seconds S    time for the kernel's part of the run (default 10)\n"
    "  --max-seconds S       time for the whole run (default 600)\n"
    "  --max-instructions N  stop after about N instructions\n"
    "  --count               count the instructions executed\n"
    "\n"
    "A0..A3 and ADDR are 32-bit, N 64-bit numbers: decimal without leading zeros (4096),\n"
    "or 0x and hexadecimal digits (0x80060000). S is seconds in decimal, with or without a\n"
    "fraction (10, 2.5), at most 1000000. For N and S, 0 means no limit. No sign, spaces,\n"
    "octal or exponent. The last line says how the run ended; the exit status is 0 when\n"
    "the kernel was entered, 1 otherwise, 2 when the options or the image are refused.\n";

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is no digit. number also uses it for the digits of decimal
// values, which is correct because is_digit has accepted them by then.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void refuse(const std::string& option, std::string_view text, const std::string& why) {
  throw OptionError(option + ": '" + std::string(text) + "' " + why);
}

// Decimal without a leading zero, or 0x and hexadecimal digits; nothing else
// that strtoull would take (a sign, spaces, octal).
uint64_t number(const std::string& option, std::string_view text, uint64_t max) {
  // A bare "0x" is not taken as hexadecimal, because nothing follows the prefix; it falls through
  // to the decimal rules and fails there.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  const uint64_t base = hex ? 16 : 10;
  // "0" alone is allowed while "010" is not, so nobody has to wonder whether it means ten or
  // eight. After 0x, leading zeros are fine, as in 0x00001000.
  bool form = !digits.empty() && (hex || digits == "0" || digits[0] != '0');
  for (char c : digits) form = form && (hex ? hex_digit(c) >= 0 : is_digit(c));
  if (!form)
    refuse(option, text,
           "is not a number: write it in decimal without leading zeros, or as 0x and hexadecimal digits");
  uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<uint64_t>(hex_digit(c));
    // Tests before multiplying, so value never wraps, even when max is UINT64_MAX. With max
    // 4294967295 and the text 4294967296, value is 429496729 at the last digit 6, and (4294967295
    // - 6) / 10 is 429496728, so it is refused; a last digit of 5 would pass.
    if (value > (max - digit) / base) {
      char limit[64];
      std::snprintf(limit, sizeof limit, "%llu (0x%llx)", static_cast<unsigned long long>(max),
                    static_cast<unsigned long long>(max));
      refuse(option, text, std::string("is too large: at most ") + limit);
    }
    value = value * base + digit;
  }
  return value;
}

// Passing UINT32_MAX as the limit makes the narrowing cast lossless.
uint32_t word(const std::string& option, std::string_view text) {
  return static_cast<uint32_t>(number(option, text, UINT32_MAX));
}

// Decimal seconds with an optional fraction: no sign, exponent, nan or infinity.
double seconds(const std::string& option, std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  // Without a point the fraction counts as "0", so "10" passes. "10." and ".5" each leave one part
  // empty and are refused. A second point ends up in the fraction, where it is not a digit.
  const std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  bool form = !whole.empty() && !fraction.empty();
  for (std::string_view part : {whole, fraction})
    for (char c : part) form = form && is_digit(c);
  if (!form) refuse(option, text, "is not a time: write seconds in decimal, such as 10 or 2.5");
  double value = 0;
  // from_chars ignores the locale, so the point is the decimal sign everywhere. The digit check
  // above has already kept out the signs, "inf" and "nan" that it could accept.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error == std::errc::result_out_of_range || value > emu::kMaxRunSeconds)
    refuse(option, text, "is too long: at most 1000000 seconds (0 for no limit)");
  if (error != std::errc() || end != text.data() + text.size())
    refuse(option, text, "is not a time: write seconds in decimal, such as 10 or 2.5");
  return value;
}

}  // namespace

// Throws at the first problem it meets, so a result that is returned has had every argument
// examined.
Options parse_options(int argc, const char* const* argv) {
  static_assert(emu::kMaxRunSeconds == 1000000, "the usage and the refusal say 1000000 seconds");
  Options o;
  // emuboard runs the kernel on by default, so this is cleared here and set again only by
  // --stop-at-kernel.
  o.limits.stop_at_kernel_entry = false;
  o.limits.kernel_max_seconds = kDefaultKernelSeconds;
  o.limits.max_seconds = kDefaultMaxSeconds;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop's own ++i then steps
    // past it. It takes whatever comes next, even text that starts with "--". The view points into
    // argv and stays valid after the lambda returns.
    auto value = [&] {
      if (i + 1 >= argc) throw OptionError(opt + " needs a value");
      return std::string_view(argv[++i]);
    };
    if (opt == "--help" || opt == "-h") o.help = true;
    else if (opt == "--image") o.image = value();
    else if (opt == "--args") {
      // The four words sit at i + 1 to i + 4, so the last index must be below argc: with --args at
      // index 1, argc has to be at least 6.
      if (i + 4 >= argc) throw OptionError("--args needs four words");
      for (uint32_t& a : o.args) a = word(opt, argv[++i]);
    } else if (opt == "--live") o.live = true;
    else if (opt == "--load") o.load = word(opt, value());
    else if (opt == "--entry") o.entry = word(opt, value());
    else if (opt == "--stop-at") o.limits.stop_at = word(opt, value());
    else if (opt == "--stop-at-kernel") o.limits.stop_at_kernel_entry = true;
    else if (opt == "--kernel-seconds") o.limits.kernel_max_seconds = seconds(opt, value());
    else if (opt == "--max-seconds") o.limits.max_seconds = seconds(opt, value());
    else if (opt == "--max-instructions") o.limits.max_instructions = number(opt, value(), UINT64_MAX);
    else if (opt == "--count") o.limits.count_instructions = true;
    else throw OptionError("unknown option '" + opt + "'");
  }
  // Checked after the loop because --image may stand anywhere, and waived for --help, which needs
  // no image.
  if (!o.help && o.image.empty()) throw OptionError("no image: give --image FILE");
  return o;
}

}  // namespace emuboard
