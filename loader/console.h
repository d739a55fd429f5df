// Polled output on the SoC UART.
#pragma once
#include <stdint.h>

extern "C" void uart_put_char(uint32_t character_word);
// `unused` is never read; every caller passes 0.
extern "C" void console_write(uint32_t unused, const char* bytes, int32_t length);
