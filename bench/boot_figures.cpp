// Figures of one demo boot on the emulated board: instructions per unpacked
// byte, emulated time, and the deepest stack use below StackTop.
//
//   boot_figures BOOT_ELF LOADER_ELF
#include <cstdio>
#include <exception>
#include <string>

#include "emulator.h"
#include "globals.h"
#include "layout.h"

namespace {

// Boots the image in boot_elf and takes the figures from the emulator afterwards. The addresses it
// needs come from the symbols of loader_elf, so the two files must belong to the same build or the
// words read below are not the ones meant.
int run(const std::string& boot_elf, const std::string& loader_elf) {
  const auto symbols = emu::read_elf_symbols(loader_elf);
  // at() throws when the symbol is missing; main turns that into a message and exit status 1.
  const uint32_t stack_top = symbols.at("StackTop");

  emu::Emulator emulator;
  const emu::LoadedImage image = emulator.load_elf(boot_elf);
  emu::RunLimits limits;
  limits.count_instructions = true;
  limits.max_seconds = 1200;
  const emu::RunResult result = emulator.boot(image.entry, {0, 0, 0, 0}, limits);
  if (result.reason != emu::StopReason::KernelEntered) {
    std::fprintf(stderr, "boot_figures: the demo boot ended with %s %s\n", emu::to_string(result.reason),
                 result.fault.c_str());
    return 1;
  }

  // The unpacked size is read out of the board's RAM after the run, from the loader's own globals,
  // so it is valid only once the boot has got as far as the kernel.
  const uint32_t unpacked = emulator.read_word(symbols.at("GlobalsBlock") + globals_offset::UnpackedSize);
  std::printf("  unpacked                %10u bytes\n", unpacked);
  std::printf("  instructions            %10llu to the kernel entry\n",
              static_cast<unsigned long long>(result.instructions));
  // For example, 150,000,000 instructions for 2,000,000 unpacked bytes print as 75.0.
  std::printf("  per unpacked byte       %10.1f instructions (goal: 75 or fewer)\n",
              double(result.instructions) / unpacked);
  std::printf("  emulated boot           %10.1f s (instruction counting on)\n", result.seconds);
  std::printf("  deepest stack use       %10u bytes below StackTop\n",
              emulator.stack_depth(stack_top, layout::LoaderStackSize));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: boot_figures BOOT_ELF LOADER_ELF\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "boot_figures: %s\n", e.what());
    return 1;
  }
}
