#include "target_decoder.h"

#include <gtest/gtest.h>

#include "globals.h"
#include "layout.h"
#include "lzma_model.h"

namespace target_decoder {

namespace {
// Above the table of lc + lp = 12 (just over 12 MiB from StackTop) of a loader
// image under 8 MiB, as a real kernel's 7 MB stream makes it, and below
// the end of the emulator's 64 MiB.
constexpr uint32_t kStreamAddress = 0x82C00000u;
constexpr uint32_t kGlobalsWords = layout::GlobalsSize / 4;

uint8_t fill_byte(uint32_t address) {
  return static_cast<uint8_t>(emu::kFillWord >> (8 * (3 - (address & 3))));
}
}  // namespace

TargetRun run_on_target(const test_images::Image& image, const std::vector<uint8_t>& data,
                      decoder_test::Settings settings, uint32_t bound, uint64_t max_instructions) {
  emu::Emulator emulator;
  const std::vector<uint8_t> loader = test_images::read_file(image.loader_elf.parent_path() / "loader.bin");
  emulator.write(layout::LoaderLinkAddress, loader.data(), loader.size());
  EXPECT_LT(image.symbol("StackTop") + 4 * lzma::probability_cells(8, 4), kStreamAddress);
  emulator.write(kStreamAddress, data.data(), data.size());

  const uint32_t globals = image.symbol("GlobalsBlock");
  for (uint32_t i = 0; i < kGlobalsWords; ++i) emulator.write_word(globals + 4 * i, 0);
  emulator.write_word(globals + globals_offset::BytesLeft, static_cast<uint32_t>(data.size()));
  emulator.write_word(globals + globals_offset::NextByte, kStreamAddress);
  emulator.write_word(globals + globals_offset::Lc, settings.lc);
  emulator.write_word(globals + globals_offset::Lp, settings.lp);
  emulator.write_word(globals + globals_offset::Pb, settings.pb);

  emu::RunLimits limits;
  limits.max_instructions = max_instructions;
  const emu::RunResult run =
      emulator.call(image.symbol("lzma_decode"), {bound}, image.symbol("StackTop") - layout::StackArgumentArea, limits);

  TargetRun result{run.reason, run.registers.gpr[2], emulator.read_bytes(layout::KernelLoadAddress, bound), {}};
  for (uint32_t i = 0; i < kGlobalsWords; ++i) result.globals.push_back(emulator.read_word(globals + 4 * i));
  EXPECT_EQ(result.globals[globals_offset::ProbabilityTablePointer / 4], image.symbol("StackTop"))
      << "ProbabilityTablePointer";
  return result;
}

void expect_same_as_host(const TargetRun& target, const decoder_test::DecodeRun& host,
                         const std::vector<uint8_t>& data, decoder_test::Settings settings) {
  ASSERT_EQ(target.stop, emu::StopReason::AddressReached) << emu::to_string(target.stop);
  EXPECT_EQ(target.result, static_cast<uint32_t>(host.result));
  ASSERT_EQ(target.output.size(), host.output.size());
  // What the host wrote ends at its last byte other than its untouched mark
  // (the inputs here hold no such byte); past it the emulator's RAM keeps its fill.
  size_t written = host.output.size();
  while (written > 0 && host.output[written - 1] == decoder_test::kUntouched) --written;
  size_t differing = 0;
  for (size_t i = 0; i < host.output.size(); ++i) {
    const uint8_t expected = i < written ? host.output[i] : fill_byte(layout::KernelLoadAddress + static_cast<uint32_t>(i));
    differing += target.output[i] != expected;
  }
  EXPECT_EQ(differing, 0u) << "bytes that differ from the host build's output (" << written << " written)";
  const std::vector<uint32_t> unchanged{static_cast<uint32_t>(data.size()), kStreamAddress, settings.lc, settings.lp,
                                        settings.pb};
  const auto settings_end = target.globals.begin() + globals_offset::ProbabilityTablePointer / 4;
  EXPECT_EQ(std::vector<uint32_t>(target.globals.begin(), settings_end), unchanged);
}

}  // namespace target_decoder
