// The field is built backwards (digits, least significant first, then the
// sign and the fill) and put into reading order by one reversal in place, so
// no second buffer and no digit table is needed.
#include "format_number.h"

namespace {

void fill(char* buffer, int32_t from, int32_t end, char fill_char) {
  for (int32_t i = from; i < end; ++i) buffer[i] = fill_char;
}

void reverse(char* buffer, int32_t last) {
  for (int32_t i = 0; i < last - i; ++i) {
    const char byte = buffer[i];
    buffer[i] = buffer[last - i];
    buffer[last - i] = byte;
  }
}

}  // namespace

extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_justify, signed char pad_char,
                                 int32_t upper_case) {
  const char letter_offset = upper_case ? 'A' - 10 : 'a' - 10;
  int32_t length = 0;
  for (;;) {
    const uint32_t digit = value % base;  // one divu gives this and the quotient
    buffer[length++] = static_cast<char>(digit < 10 ? '0' + digit : letter_offset + digit);
    if (value < base) break;
    value /= base;
  }
  if (negative) buffer[length++] = '-';

  const int32_t field_length = length < width ? width : length;
  if (left_justify) {
    // Never zero-filled: zeros after the digits would change the number.
    fill(buffer, length, field_length, ' ');
    reverse(buffer, length - 1);
  } else if (negative && pad_char == '0') {
    // The zeros go between the sign and the digits: the sign moves to the far end.
    fill(buffer, length - 1, field_length - 1, '0');
    buffer[field_length - 1] = '-';
    reverse(buffer, field_length - 1);
  } else {
    fill(buffer, length, field_length, pad_char);
    reverse(buffer, field_length - 1);
  }
  return field_length;
}
