// Prints how deep the cross-built formatter reaches into the stack: lp_Print
// called directly with each 256-byte field, and a whole boot of a small image
// measured from StackTop.
#include <cstdio>

#include "cross_built.h"
#include "layout.h"

namespace {

uint32_t deepest_print_stack(console_target::CrossBuilt& loader) {
  uint32_t deepest = 0;
  for (const console_cases::PrintCase& c : console_cases::longest_print_cases()) {
    const console_target::Result result = loader.print(c);
    if (result.run.reason != emu::StopReason::AddressReached) {
      std::fprintf(stderr, "console figures: lp_Print on \"%.20s\" ended in %s\n", c.format.c_str(),
                   emu::to_string(result.run.reason));
      continue;
    }
    if (result.stack_bytes > deepest) deepest = result.stack_bytes;
  }
  return deepest;
}

// Boots the image as the boot firmware would; RAM outside the image holds the
// board's fill word, so the first changed word below StackTop marks the depth.
uint32_t deepest_boot_stack(const test_images::Image& image, emu::StopReason& reason) {
  emu::Emulator emulator;
  const emu::LoadedImage loaded = emulator.load_elf(image.boot_elf.string());
  emu::RunLimits limits;
  limits.max_seconds = 60;
  reason = emulator.boot(loaded.entry, {0, 0, 0, 0}, limits).reason;
  const uint32_t stack_top = image.symbol("StackTop");
  const uint32_t stack_bottom = stack_top - layout::LoaderStackSize;
  for (uint32_t address = stack_bottom; address < stack_top; address += 4) {
    if (emulator.read_word(address) != emu::kFillWord) return stack_top - address;
  }
  return 0;
}

}  // namespace

int main() {
  console_target::CrossBuilt loader;
  const uint32_t print_bytes = deepest_print_stack(loader);
  emu::StopReason boot_end;
  const uint32_t boot_bytes = deepest_boot_stack(loader.image(), boot_end);
  std::printf("lp_Print with a 256-byte field: %u bytes of stack below its caller's sp\n", print_bytes);
  std::printf("whole boot of a 64-byte kernel (%s): %u bytes below StackTop\n", emu::to_string(boot_end),
              boot_bytes);
  return 0;
}
