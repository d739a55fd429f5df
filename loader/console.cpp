// Polled output: THRE is awaited before and after every character, so a
// caller is held until the UART has taken its last one.
#include "console.h"

#include "board.h"

namespace {

void wait_until_thr_empty() {
  while ((board::uart_read_lsr() & layout::UartLsrThre) == 0) {
  }
}

}  // namespace

extern "C" void uart_put_char(uint32_t character_word) {
  wait_until_thr_empty();
  board::uart_write_thr(character_word);
  wait_until_thr_empty();
}

extern "C" void console_write(uint32_t, const char* bytes, int32_t length) {
  // lp_Print ends every format with a lone NUL, which must stay off the wire.
  if (length == 1 && bytes[0] == '\0') return;
  for (int32_t i = 0; i < length; ++i) {
    // THR takes a word: the byte widened with its sign, of which the UART sends bits 0 to 7.
    const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
    uart_put_char(word);
    if (word == '\n') uart_put_char('\r');
  }
}
