// The demo kernel, unpacked and started by the real loader on the emulator,
// reports what the host computes from the kernel file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "demo_kernel.h"
#include "emulator.h"
#include "test_images.h"

namespace {

constexpr std::array<uint32_t, 4> kArgs{0x00000001, 0x80F00000, 0xDEADBEEF, 0x0000FFFF};

std::string on_the_wire(const std::string& text) {
  std::string wire;
  for (char c : text) wire += c == '\n' ? std::string("\n\r") : std::string(1, c);
  return wire;
}

// Whole words, and one to three bytes past the last whole word.
class DemoKernelTest : public ::testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Sizes, DemoKernelTest, ::testing::Values(20000u, 20001u, 20002u, 20003u));

TEST_P(DemoKernelTest, ReportsItsArgumentsSizeAndChecksum) {
  const test_images::TempDir dir("demo-kernel");
  const std::string kernel_file = (dir.path() / "demo-kernel.bin").string();
  const std::string build = std::string(REPO_DIR "/emulator/demo-kernel/build-demo-kernel '") + kernel_file + "' " +
                            std::to_string(GetParam());
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  const test_images::Bytes kernel = test_images::read_file(kernel_file);
  ASSERT_EQ(kernel.size(), GetParam());
  const test_images::Image image = test_images::build_from_kernel(dir.path(), kernel);

  emu::Emulator emulator;
  const emu::LoadedImage loaded = emulator.load_elf(image.boot_elf.string());
  emu::RunLimits limits;
  limits.stop_at_kernel_entry = false;
  limits.max_seconds = 30;
  const emu::RunResult r = emulator.boot(loaded.entry, kArgs, limits);

  EXPECT_EQ(r.reason, emu::StopReason::Halted) << r.fault;
  EXPECT_TRUE(r.kernel_entry);
  const std::string report = on_the_wire(emu::demo_kernel_report(kArgs, kernel.data(), kernel.size()));
  const std::string text = emulator.uart().text();
  ASSERT_GE(text.size(), report.size()) << text;
  EXPECT_EQ(text.substr(text.size() - report.size()), report);
}

TEST(DemoKernelChecksum, CountsTheLastPartialWordWithZeroBytesAndTheOrderOfWords) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xFF};
  const emu::DemoChecksum c = emu::demo_kernel_checksum(bytes, sizeof bytes);
  EXPECT_EQ(c.sum, 0x01020304u + 0x10203040u + 0xFF000000u);
  EXPECT_EQ(c.fletcher, 0x01020304u + (0x01020304u + 0x10203040u) + c.sum);
  const uint8_t swapped[] = {0x10, 0x20, 0x30, 0x40, 0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(emu::demo_kernel_checksum(swapped, sizeof swapped).sum, c.sum);
  EXPECT_NE(emu::demo_kernel_checksum(swapped, sizeof swapped).fletcher, c.fletcher);
}

}  // namespace
