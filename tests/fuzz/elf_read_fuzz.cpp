// libFuzzer target: a file given to the emulated board's ELF reader. Whatever
// it holds, the reader either refuses it naming the file or returns segments
// that fit the board's RAM together.
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "elf.h"

namespace {
// A small board keeps every run's allocations small.
constexpr uint32_t kRamBytes = 1u << 20;
const std::string kName = "fuzz.elf";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const emu::elf::File file = emu::elf::parse(kName, bytes, kRamBytes);
    uint64_t memory = 0;
    for (const emu::elf::Segment& s : file.segments) memory += s.bytes.size();
    if (file.segments.empty() || memory > kRamBytes) __builtin_trap();
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind(kName + ": ", 0) != 0) __builtin_trap();
  }
  return 0;
}
