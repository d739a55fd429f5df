// The host's view of the demo kernel (emulator/demo-kernel): the checksum it
// computes over its own unpacked image, and the line it prints, so a test can
// hold the kernel's report against the kernel file.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// Byte offset of the word in which build-demo-kernel stores the image's size.
constexpr uint32_t kDemoKernelSizeOffset = 8;

// Over the image as big-endian words, the last one padded with zero bytes:
// sum adds the words, fletcher adds the running sum after each word (both
// modulo 2^32), so moved or swapped words show too.
struct DemoChecksum {
  uint32_t sum = 0;
  uint32_t fletcher = 0;
};
DemoChecksum demo_kernel_checksum(const uint8_t* image, size_t size);

// The line the demo kernel prints when entered with `args` over `image`,
// its final "\n" included (the UART adds the carriage return).
std::string demo_kernel_report(const std::array<uint32_t, 4>& args, const uint8_t* image, size_t size);

}  // namespace emu
