// emuboard's command line: its options and the forms their values take.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "emulator.h"

namespace emuboard {

constexpr double kDefaultKernelSeconds = 10;  // a real kernel would run on forever
constexpr double kDefaultMaxSeconds = 600;    // a hung boot ends too; the demo boot takes under a minute

struct Options {
  std::string image;
  std::array<uint32_t, 4> args{};
  std::optional<uint32_t> load, entry;
  emu::RunLimits limits;  // the kernel is run on after its entry unless --stop-at-kernel
  bool live = false;
  bool help = false;
};

// What is wrong with the command line, naming the option and the value.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// argv[0] is the program's name. Throws OptionError.
Options parse_options(int argc, const char* const* argv);

// The usage text, with the forms the values take.
extern const char kUsage[];

}  // namespace emuboard
