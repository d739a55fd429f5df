// emuboard: boots a boot image on the emulated board.
//
//   emuboard --image boot.elf [--args A0 A1 A2 A3] [--live] [--load ADDR] [--entry ADDR]
//            [--stop-at ADDR] [--stop-at-kernel] [--kernel-seconds S] [--max-seconds S]
//            [--max-instructions N] [--count]
//
// Numbers are decimal or 0x-prefixed hex; times are seconds, 0 for no limit
// (defaults: 600 for the whole run, 10 for the kernel's part). The kernel is
// run on after its entry unless --stop-at-kernel. The last line says how the
// run ended; the exit status is 0 when the kernel was entered, 1 otherwise.
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator.h"

namespace {

constexpr double kDefaultKernelSeconds = 10;  // a real kernel would run on forever
constexpr double kDefaultMaxSeconds = 600;    // a hung boot ends too; the demo boot takes under a minute

struct Options {
  std::string image;
  std::array<uint32_t, 4> args{};
  std::optional<uint32_t> load, entry;
  emu::RunLimits limits;
  bool live = false;
};

// With no problem: asked for, on stdout, and not an error.
[[noreturn]] void usage(const std::string& problem) {
  FILE* out = problem.empty() ? stdout : stderr;
  if (!problem.empty()) std::fprintf(out, "emuboard: %s\n", problem.c_str());
  std::fprintf(out,
               "usage: emuboard --image FILE [--args A0 A1 A2 A3] [--live] [--load ADDR] [--entry ADDR]\n"
               "                [--stop-at ADDR] [--stop-at-kernel] [--kernel-seconds S] [--max-seconds S]\n"
               "                [--max-instructions N] [--count]\n");
  std::exit(problem.empty() ? 0 : 2);
}

uint64_t number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (*text == '\0' || *end != '\0' || *text == '-') usage(std::string("not a number: '") + text + "'");
  return value;
}
uint32_t word(const char* text) {
  const uint64_t value = number(text);
  if (value > 0xFFFFFFFFu) usage(std::string("not a 32-bit word: '") + text + "'");
  return static_cast<uint32_t>(value);
}
double seconds(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || value < 0) usage(std::string("not a time in seconds: '") + text + "'");
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  o.limits.stop_at_kernel_entry = false;
  o.limits.kernel_max_seconds = kDefaultKernelSeconds;
  o.limits.max_seconds = kDefaultMaxSeconds;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) usage(opt + " needs a value");
      return argv[++i];
    };
    if (opt == "--help" || opt == "-h") usage("");
    else if (opt == "--image") o.image = value();
    else if (opt == "--args") {
      if (i + 4 >= argc) usage("--args needs four words");
      for (uint32_t& a : o.args) a = word(argv[++i]);
    } else if (opt == "--live") o.live = true;
    else if (opt == "--load") o.load = word(value());
    else if (opt == "--entry") o.entry = word(value());
    else if (opt == "--stop-at") o.limits.stop_at = word(value());
    else if (opt == "--stop-at-kernel") o.limits.stop_at_kernel_entry = true;
    else if (opt == "--kernel-seconds") o.limits.kernel_max_seconds = seconds(value());
    else if (opt == "--max-seconds") o.limits.max_seconds = seconds(value());
    else if (opt == "--max-instructions") o.limits.max_instructions = number(value());
    else if (opt == "--count") o.limits.count_instructions = true;
    else usage("unknown option '" + opt + "'");
  }
  if (o.image.empty()) usage("no image: give --image FILE");
  return o;
}

std::string describe(const emu::RunResult& r, bool counted) {
  char text[512];
  const char* reason = emu::to_string(r.reason);
  if (r.reason == emu::StopReason::Fault)
    std::snprintf(text, sizeof text, "fault after %.1f s: %s", r.seconds, r.fault.c_str());
  else
    std::snprintf(text, sizeof text, "%s at 0x%08x after %.1f s", reason, r.registers.pc, r.seconds);
  std::string line = text;
  if (r.kernel_entry && r.reason != emu::StopReason::KernelEntered) {
    const emu::Registers& k = *r.kernel_entry;
    std::snprintf(text, sizeof text, "kernel entered at 0x%08x after %.1f s (a0=%08x a1=%08x a2=%08x a3=%08x); then ",
                  k.pc, r.kernel_entry_seconds, k.gpr[4], k.gpr[5], k.gpr[6], k.gpr[7]);
    line = text + std::string(r.reason == emu::StopReason::Halted ? "the kernel " : "") + line;
  }
  if (counted) line += ", " + std::to_string(r.instructions) + " instructions";
  return line;
}

int boot(const Options& o) {
  emu::Emulator emulator;
  emulator.uart().live = o.live;
  const emu::LoadedImage image = emulator.load_elf(o.image, o.load);
  const emu::RunResult r = emulator.boot(o.entry.value_or(image.entry), o.args, o.limits);
  const std::string text = emulator.uart().text();
  if (!o.live) std::fwrite(text.data(), 1, text.size(), stdout);
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') std::fputc('\n', stdout);
  std::printf("emuboard: %s\n", describe(r, o.limits.count_instructions || o.limits.max_instructions).c_str());
  return r.kernel_entry ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  try {
    return boot(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emuboard: %s\n", e.what());
    return 2;
  }
}
