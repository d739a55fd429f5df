#include "format_number.h"

extern "C" int32_t format_number(char*, uint32_t, uint32_t, int32_t, int32_t, int32_t, signed char, int32_t) {
  return 0;
}
