// One printf-style numeric field, built in the caller's buffer.
#pragma once
#include <stdint.h>

extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                                 int32_t width, int32_t left_justify, signed char pad_char,
                                 int32_t upper_case);
