// The cross-built console routines of a loader image, called directly on the
// emulated board with their inputs placed in emulated RAM.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "print_cases.h"
#include "test_images.h"

namespace console_target {

// Emulated RAM the calls use, well away from the loader at 0x81800000.
constexpr uint32_t kFormatAddress = 0x80100000;
constexpr uint32_t kArgumentsAddress = 0x80104000;
constexpr uint32_t kStringsAddress = 0x80108000;
constexpr uint32_t kBufferAddress = 0x80110000;
constexpr uint32_t kStackBottom = 0x801F0000;
constexpr uint32_t kStackPointer = 0x80200000;
constexpr uint32_t kStackFill = 0x5AA5C33Cu;

struct Result {
  emu::RunResult run;
  std::vector<uint32_t> thr;
  uint64_t lsr_reads = 0;
  std::vector<std::string> uart_faults;
  uint32_t stack_bytes = 0;  // deepest use below the stack pointer at the call
};

class CrossBuilt {
 public:
  // Builds an image around a tiny kernel and puts its loader at the link address.
  CrossBuilt();

  // lp_Print on a case's format and argument words. `lsr` answers LSR reads; null: always ready.
  Result print(const console_cases::PrintCase& c, std::function<uint32_t(uint64_t)> lsr = nullptr);
  // format_number into a buffer of `buffer_size` canary bytes; `field` receives them all afterwards.
  Result format_number(const console_cases::NumberCase& c, size_t buffer_size, std::vector<char>& buffer);

  const test_images::Image& image() const { return image_; }
  emu::Emulator& emulator() { return emulator_; }

 private:
  Result call(uint32_t function, const std::vector<uint32_t>& args, std::function<uint32_t(uint64_t)> lsr);

  test_images::TempDir dir_{"console-target"};
  test_images::Image image_;
  emu::Emulator emulator_;
};

}  // namespace console_target
