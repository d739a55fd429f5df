// The loader's formatter: literal runs go straight from the format to the
// console, each field is built in one 256-byte buffer and sent whole.
#include "lp_print.h"

#include "console.h"
#include "format_number.h"
#include "messages.h"

namespace {

LOADER_MESSAGE(kFatalError, "fatal error in lp_Print!");

// The longest literal run and the longest field; the field buffer's size.
constexpr int32_t kFieldLimit = 256;

[[noreturn]] void fatal_error() {
  console_write(0, kFatalError, sizeof kFatalError - 1);
  board::halt();
}

// The base of a number conversion, 0 for any other byte.
uint32_t number_base(char conversion) {
  if (conversion == 'b') return 2;
  if (conversion == 'o' || conversion == 'O') return 8;
  if (conversion == 'u' || conversion == 'U' || conversion == 'd' || conversion == 'D') return 10;
  if (conversion == 'x' || conversion == 'X') return 16;
  return 0;
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

extern "C" void lp_Print(const char* format, const uint32_t* args) {
  char field[kFieldLimit];
  for (;;) {
    const char* run = format;
    while (*format != '\0' && *format != '%') ++format;
    if (format - run > kFieldLimit) fatal_error();
    console_write(0, run, static_cast<int32_t>(format - run));
    if (*format == '\0') {
      console_write(0, format, 1);  // a lone NUL: nothing reaches the console
      return;
    }

    ++format;  // the '%'
    if (*format == 'l') ++format;  // every argument word is 32 bits already
    int32_t left_justify = 0;
    if (*format == '-') {
      left_justify = 1;
      ++format;
    }
    char pad_char = ' ';
    if (*format == '0') {
      pad_char = '0';
      ++format;
    }
    // Once past the limit the width stops growing: any such field is refused
    // anyway, and a width of more digits can neither overflow nor wrap back
    // to a small value.
    int32_t width = 0;
    for (; is_digit(*format); ++format) {
      if (width <= kFieldLimit) width = width * 10 + (*format - '0');
    }
    if (*format == '.') {
      ++format;
      while (is_digit(*format)) ++format;
    }

    const char conversion = *format;
    if (conversion == '\0') continue;  // the format ends inside a directive: finish at its NUL
    const uint32_t base = number_base(conversion);
    if (base == 0 && conversion != 'c' && conversion != 's') {
      console_write(0, format++, 1);  // unknown conversions print themselves, "%%" among them
      continue;
    }
    ++format;

    const uint32_t word = *args++;
    int32_t length;
    if (base != 0) {
      // A number's own text is at most 33 bytes, so only the width can overflow the field.
      if (width > kFieldLimit) fatal_error();
      uint32_t value = word;
      int32_t negative = 0;
      if ((conversion == 'd' || conversion == 'D') && static_cast<int32_t>(word) < 0) {
        value = 0u - word;
        negative = 1;
      }
      length = format_number(field, value, base, negative, width, left_justify, pad_char,
                             conversion == 'X');
    } else {
      // "c" and "s" alike: the text, space-filled up to the width, never cut short.
      const char character = static_cast<char>(word);
      const char* text = &character;
      int32_t text_length = 1;
      if (conversion == 's') {
        text = board::string_at(word);
        // Counting stops one past the limit: that already refuses the field.
        for (text_length = 0; text_length <= kFieldLimit && text[text_length] != '\0';) ++text_length;
      }
      length = width > text_length ? width : text_length;
      if (length > kFieldLimit) fatal_error();
      char* out = field;
      for (int32_t i = 0; i < length; ++i) field[i] = ' ';
      if (!left_justify) out += length - text_length;
      for (int32_t i = 0; i < text_length; ++i) out[i] = text[i];
    }
    console_write(0, field, length);
  }
}
