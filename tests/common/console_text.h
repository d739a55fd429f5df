// What the serial console shows of the loader's texts, for the tests that
// hold what a UART received against the text the loader prints.
#pragma once
#include <string>

namespace console_text {

// Each line feed followed by a carriage return, as the console routine sends it.
inline std::string on_the_wire(const std::string& text) {
  std::string wire;
  for (const char byte : text) {
    wire += byte;
    if (byte == '\n') wire += '\r';
  }
  return wire;
}

}  // namespace console_text
