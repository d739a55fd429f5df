/*
 * Computes on the host the checksum and report line expected of the demo kernel, the report being
 * built on the checksum.
 */
#include "demo_kernel.h"

#include <cstdio>

namespace emu {

DemoChecksum demo_kernel_checksum(const uint8_t* image, size_t size) {
  DemoChecksum c;
  for (size_t i = 0; i < size; i += 4) {
    uint32_t word = 0;
    // Bytes past the end count as zero: 01 02 03 04 05 06 gives the words 01020304 and 05060000,
    // hence sum 06080304 and fletcher 070a0608.
    for (size_t b = 0; b < 4; ++b) word = word << 8 | (i + b < size ? image[i + b] : 0);
    c.sum += word;
    c.fletcher += c.sum;
  }
  return c;
}

std::string demo_kernel_report(const std::array<uint32_t, 4>& args, const uint8_t* image, size_t size) {
  const DemoChecksum c = demo_kernel_checksum(image, size);
  char line[160];
  std::snprintf(line, sizeof line, "demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x size=%zu sum=%08x fletcher=%08x\n",
                args[0], args[1], args[2], args[3], size, c.sum, c.fletcher);
  return line;
}

}  // namespace emu
