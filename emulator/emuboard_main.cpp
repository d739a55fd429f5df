// emuboard: boots a boot image on the emulated board; `emuboard --help` lists
// the options and the forms their values take (emuboard_options.cpp).
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "emuboard_options.h"
#include "emulator.h"

namespace {

// With no problem: asked for, on stdout, and not an error.
[[noreturn]] void usage(const std::string& problem) {
  // The same text serves a request for help and a mistake: an empty problem means stdout and
  // status 0, any other means stderr and status 2.
  FILE* out = problem.empty() ? stdout : stderr;
  if (!problem.empty()) std::fprintf(out, "emuboard: %s\n", problem.c_str());
  std::fputs(emuboard::kUsage, out);
  std::exit(problem.empty() ? 0 : 2);
}

// Builds the closing line from the end of the run, with the kernel's entry put in front when the
// run went on past it, as in "kernel entered at ... after 41.0 s (...); then the kernel halted at
// ... after 42.5 s".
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
    // text still holds the kernel's part here, while line already holds a copy of the ending, so
    // the buffer can be used twice.
    line = text + std::string(r.reason == emu::StopReason::Halted ? "the kernel " : "") + line;
  }
  if (counted) line += ", " + std::to_string(r.instructions) + " instructions";
  return line;
}

int boot(const emuboard::Options& o) {
  emu::Emulator emulator;
  // Must be set before boot, since it governs output during the run.
  emulator.uart().live = o.live;
  const emu::LoadedImage image = emulator.load_elf(o.image, o.load);
  const emu::RunResult r = emulator.boot(o.entry.value_or(image.entry), o.args, o.limits);
  const std::string text = emulator.uart().text();
  if (!o.live) std::fwrite(text.data(), 1, text.size(), stdout);
  // Keeps the closing line from being glued to console output that ended in mid-line, live or not.
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') std::fputc('\n', stdout);
  // An instruction limit also brings the count into the line, even without --count.
  std::printf("emuboard: %s\n", describe(r, o.limits.count_instructions || o.limits.max_instructions).c_str());
  // Only the kernel's entry decides the status: a run that enters the kernel and then faults or
  // times out still returns 0.
  return r.kernel_entry ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  emuboard::Options o;
  try {
    o = emuboard::parse_options(argc, argv);
  } catch (const emuboard::OptionError& e) {
    usage(e.what());
  }
  // Reached only when the whole command line parsed, so an unknown option next to --help is still
  // reported as an error.
  if (o.help) usage("");
  try {
    return boot(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emuboard: %s\n", e.what());
    return 2;
  }
}
