// Prints how deep the cross-built formatter reaches into the stack: lp_Print
// called directly with each 256-byte field, from the stack pointer at the call.
#include <cstdio>

#include "cross_built.h"

int main() {
  console_target::CrossBuilt loader;
  uint32_t deepest = 0;
  for (const console_cases::PrintCase& c : console_cases::longest_print_cases()) {
    const console_target::Result result = loader.print(c);
    if (result.run.reason != emu::StopReason::AddressReached) {
      std::fprintf(stderr, "console_stack_figures: lp_Print on \"%.20s\" ended in %s\n", c.format.c_str(),
                   emu::to_string(result.run.reason));
      return 1;
    }
    if (result.stack_bytes > deepest) deepest = result.stack_bytes;
  }
  std::printf("  lp_Print, 256-byte field %9u bytes below the stack pointer at the call\n", deepest);
  return 0;
}
