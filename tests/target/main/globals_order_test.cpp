// The order of every store into GlobalsBlock during a boot of a small image:
// start-up clears the eight words, the main routine sets the load address
// and the input cursor, the header reading moves the cursor byte by byte with
// the unpacked size stored between the fourth and fifth size bytes, then come
// the settings, and the decoder stores the table's address.
#include <gtest/gtest.h>

#include <functional>

#include "boot_expectations.h"
#include "globals.h"
#include "test_images.h"

namespace emu {
void PrintTo(const MemoryWrite& w, std::ostream* os) {
  *os << std::hex << "0x" << w.address << " <- 0x" << w.value << std::dec << " (" << w.size << " bytes)";
}
}  // namespace emu

namespace {

using test_images::Bytes;

constexpr uint32_t kSizeWordEnd = 9;  // the header bytes read when the unpacked size is complete

struct Case {
  const char* name;
  uint8_t properties;  // written over the header's first byte
  emu::StopReason end;
  bool decodes;  // the properties pass, so the settings and the decoder's store follow
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GlobalsOrder : public ::testing::TestWithParam<Case> {};

TEST_P(GlobalsOrder, StoresComeInTheLayoutsOrder) {
  const Case& c = GetParam();
  test_images::TempDir dir("globals-order");
  Bytes kernel(3000);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  const Bytes stream = test_images::lzma_alone(dir.path(), kernel, "-lc1 -lp2 -pb2");
  const test_images::Image image = test_images::build_from_stream(dir.path(), stream);

  emu::Emulator emulator;
  const emu::LoadedImage loaded = emulator.load_elf(image.boot_elf.string());
  const uint32_t stream_start = image.symbol("StreamStart");
  const uint32_t stream_length = image.symbol("StreamEnd") - stream_start;
  emulator.write(loaded.address + (stream_start - layout::LoaderLinkAddress), &c.properties, 1);
  const uint32_t globals = image.symbol("GlobalsBlock");
  emulator.watch_writes(globals, globals + layout::GlobalsSize);
  emu::RunLimits limits;
  limits.max_seconds = 60;
  const emu::RunResult result = emulator.boot(loaded.entry, boot::kArguments, limits);
  ASSERT_EQ(result.reason, c.end) << emu::to_string(result.reason) << " " << result.fault;

  std::vector<emu::MemoryWrite> expected;
  const auto store = [&](uint32_t offset, uint32_t value) { expected.push_back({globals + offset, 4, value}); };
  for (uint32_t offset = 0; offset < layout::GlobalsSize; offset += 4) store(offset, 0);
  store(globals_offset::KernelLoadAddress, layout::KernelLoadAddress);
  store(globals_offset::NextByte, stream_start);
  store(globals_offset::BytesLeft, stream_length);
  for (uint32_t read = 1; read <= layout::StreamHeaderSize; ++read) {
    store(globals_offset::BytesLeft, stream_length - read);
    store(globals_offset::NextByte, stream_start + read);
    if (read == kSizeWordEnd) store(globals_offset::UnpackedSize, static_cast<uint32_t>(kernel.size()));
  }
  if (c.decodes) {
    const uint32_t properties = c.properties;
    store(globals_offset::Pb, properties / 45);
    store(globals_offset::Lp, properties / 9 % 5);
    store(globals_offset::Lc, properties % 9);
    store(globals_offset::ProbabilityTablePointer, image.symbol("StackTop"));
  }
  EXPECT_EQ(emulator.writes(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Boots, GlobalsOrder,
    ::testing::Values(Case{"KernelStarted", 0x6D, emu::StopReason::KernelEntered, true},
                      Case{"PropertiesRefused", 225, emu::StopReason::Halted, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
