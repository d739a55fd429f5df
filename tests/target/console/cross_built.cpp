/*
 * Runs single loader routines on the emulator and gathers what each did to the UART and the stack.
 * The constructor loads the image; print and format_number write their inputs to fixed RAM
 * addresses and hand those to call, which does the run. Successive calls share one emulator, so
 * call first clears the UART record and refills the stack area to keep each Result to its own run.
 */
#include "cross_built.h"

#include <cstring>

#include "layout.h"

namespace console_target {

namespace {

constexpr uint64_t kInstructionLimit = 20'000'000;
constexpr char kCanary = '\xA5';

}  // namespace

// dir_ is declared ahead of image_ in the class, so its path exists when image_ is built from it
// here.
CrossBuilt::CrossBuilt()
    : image_(test_images::build_from_kernel(dir_.path(), test_images::Bytes(64, 0x11))) {
  emulator_.load_elf(image_.boot_elf.string(), layout::LoaderLinkAddress);
}

Result CrossBuilt::call(uint32_t function, const std::vector<uint32_t>& args,
                        std::function<uint32_t(uint64_t)> lsr) {
  emu::Uart& uart = emulator_.uart();
  uart.thr.clear();
  uart.faults.clear();
  uart.lsr_reads = 0;
  uart.lsr = lsr ? lsr : [](uint64_t) { return uint32_t{layout::UartLsrThre}; };
  // stack_depth looks for this fill after the run, so marks left by an earlier call would count as
  // depth.
  emulator_.fill(kStackBottom, kStackPointer - kStackBottom, kStackFill);

  emu::RunLimits limits;
  limits.max_instructions = kInstructionLimit;
  Result result;
  result.run = emulator_.call(function, args, kStackPointer, limits);
  result.thr = uart.thr;
  result.lsr_reads = uart.lsr_reads;
  result.uart_faults = uart.faults;
  result.stack_bytes = emulator_.stack_depth(kStackPointer, kStackPointer - kStackBottom, kStackFill);
  return result;
}

Result CrossBuilt::print(const console_cases::PrintCase& c, std::function<uint32_t(uint64_t)> lsr) {
  emulator_.write(kFormatAddress, c.format.c_str(), c.format.size() + 1);
  uint32_t string_address = kStringsAddress;
  for (size_t i = 0; i < c.args.size(); ++i) {
    uint32_t word = c.args[i].word;
    if (c.args[i].string) {
      const std::string& s = *c.args[i].string;
      emulator_.write(string_address, s.c_str(), s.size() + 1);
      word = string_address;
      // Moves past the text and its terminator, rounded up to a word: size 3 takes 4 bytes, size 4
      // takes 8.
      string_address += static_cast<uint32_t>(s.size() + 4) & ~3u;
    }
    emulator_.write_word(kArgumentsAddress + 4 * static_cast<uint32_t>(i), word);
  }
  return call(image_.symbol("lp_Print"), {kFormatAddress, kArgumentsAddress}, std::move(lsr));
}

Result CrossBuilt::format_number(const console_cases::NumberCase& c, size_t buffer_size,
                                 std::vector<char>& buffer) {
  // The whole buffer is copied back after the call, so a byte the routine left alone still reads
  // 0xA5.
  buffer.assign(buffer_size, kCanary);
  emulator_.write(kBufferAddress, buffer.data(), buffer.size());
  // A char argument travels sign-extended in its word, as the calling convention has it.
  const uint32_t pad_word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c.pad_char)));
  Result result = call(image_.symbol("format_number"),
                       {kBufferAddress, c.value, c.base, static_cast<uint32_t>(c.negative),
                        static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.left_justify), pad_word,
                        static_cast<uint32_t>(c.upper_case)},
                       nullptr);
  emulator_.read(kBufferAddress, buffer.data(), buffer.size());
  return result;
}

}  // namespace console_target
