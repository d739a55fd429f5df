#include "console.h"

#include "board.h"

extern "C" void uart_put_char(uint32_t) {}
extern "C" void console_write(uint32_t, const char*, int32_t) {}
