// The start-up routine of the cross-built image on the emulated board, from
// the boot firmware's jump to the main routine's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emulator.h"
#include "layout.h"
#include "test_images.h"  // target_test_support

namespace {

using emu::TraceEvent;
using Kind = TraceEvent::Kind;

constexpr std::array<uint32_t, 4> kArgs{0x00000003, 0x87FFFF00, 0xFFFFFFFF, 0x13579BDF};
constexpr uint32_t kCp0Count = 9, kCp0Compare = 11, kCp0Status = 12, kCp0Cause = 13, kCp0Config = 16,
                   kCp0WatchLo = 18, kCp0WatchHi = 19;

std::string hex_name(const char* prefix, uint32_t value) {
  char name[24];
  std::snprintf(name, sizeof name, "%s%08X", prefix, value);
  return name;
}

// One small image for the whole suite: start-up does not depend on the kernel.
class StartupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_images::TempDir("startup");
    image_ = new test_images::Image(test_images::build_from_kernel(dir_->path(), test_images::Bytes(5000, 0x42)));
  }
  static void TearDownTestSuite() {
    delete image_;
    delete dir_;
  }

  static uint32_t symbol(const std::string& name) { return image_->symbol(name); }
  static uint32_t globals() { return symbol("GlobalsBlock"); }
  static uint32_t moved_bytes() { return globals() - layout::LoaderLinkAddress; }

  // Loads the image at `entry`, with garbage where GlobalsBlock will be (and
  // where its load copy would be), traces the code and runs to the main routine.
  emu::RunResult boot_at(uint32_t entry) {
    load_at(entry);
    return run_from(entry);
  }
  void load_at(uint32_t entry) {
    loaded_ = emulator_.load_elf(image_->boot_elf.string(), entry);
    // What follows the image up to GlobalsBlock moves with it: make it tell.
    emulator_.fill(entry + loaded_.size, moved_bytes() - loaded_.size, 0x0F1E2D3C);
    for (uint32_t base : {globals(), entry + moved_bytes()})
      for (uint32_t i = 0; i < layout::GlobalsSize; i += 4) emulator_.write_word(base + i, 0x5A5A0000u | i);
    // All the code: start-up is the only part that runs there before the stop.
    emulator_.trace_range(entry, entry + (symbol("StreamStart") - layout::LoaderLinkAddress));
  }
  emu::RunResult run_from(uint32_t entry) {
    emu::RunLimits limits;
    limits.stop_at = symbol("unpack_and_start_kernel");
    limits.max_seconds = 20;
    return emulator_.boot(entry, kArgs, limits);
  }

  std::vector<TraceEvent> events(std::initializer_list<Kind> kinds) const {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : emulator_.trace())
      if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) out.push_back(e);
    return out;
  }

  static test_images::TempDir* dir_;
  static test_images::Image* image_;
  emu::Emulator emulator_;
  emu::LoadedImage loaded_{};
};

test_images::TempDir* StartupTest::dir_ = nullptr;
test_images::Image* StartupTest::image_ = nullptr;

class StartupEntryTest : public StartupTest, public ::testing::WithParamInterface<uint32_t> {};

// The firmware's address, the link address (nothing to move), and an odd
// multiple of 4 elsewhere in RAM.
INSTANTIATE_TEST_SUITE_P(Entries, StartupEntryTest, ::testing::Values(0x80060000u, 0x81800000u, 0x80A41234u),
                         [](const auto& info) { return hex_name("At", info.param); });

TEST_P(StartupEntryTest, EntersMainWithArgumentsStackAndClearedGlobals) {
  const uint32_t entry = GetParam();
  load_at(entry);
  const std::vector<uint8_t> source = emulator_.read_bytes(entry, moved_bytes());
  const emu::RunResult r = run_from(entry);

  ASSERT_EQ(r.reason, emu::StopReason::AddressReached) << r.fault;
  EXPECT_EQ(r.registers.pc, symbol("unpack_and_start_kernel"));
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.registers.gpr[4 + i], kArgs[i]) << "a" << i;
  EXPECT_EQ(r.registers.gpr[29], symbol("StackTop") - layout::StackArgumentArea);
  for (unsigned reg : {26u, 27u, 28u})  // k0, k1 belong to exception handlers; gp is not set up
    EXPECT_EQ(r.registers.gpr[reg], emu::entry_register_pattern(reg)) << "register " << reg;

  for (uint32_t i = 0; i < layout::GlobalsSize; i += 4)
    EXPECT_EQ(emulator_.read_word(globals() + i), 0u) << "GlobalsBlock word " << i / 4;

  // The image and whatever followed it up to GlobalsBlock, moved unchanged.
  EXPECT_EQ(emulator_.read_bytes(layout::LoaderLinkAddress, moved_bytes()), source);
  // Nothing below the link range, and neither the stack nor the table above it.
  EXPECT_EQ(emulator_.read_word(layout::LoaderLinkAddress - 4), emu::kFillWord);
  const uint32_t table_end = symbol("StackTop") + 64;
  for (uint32_t a = symbol("GlobalsEnd"); a < table_end; a += 4)
    ASSERT_EQ(emulator_.read_word(a), emu::kFillWord) << "written at " << std::hex << a;
}

TEST_P(StartupEntryTest, MakesTheMovedImageVisibleLineByLineOrNotAtAll) {
  const uint32_t entry = GetParam();
  ASSERT_EQ(boot_at(entry).reason, emu::StopReason::AddressReached);
  const std::vector<TraceEvent> got = events({Kind::Cache, Kind::Sync});

  std::vector<std::pair<Kind, std::pair<uint32_t, uint32_t>>> expected;  // kind, (op, line)
  if (entry != layout::LoaderLinkAddress) {
    for (uint32_t line = layout::LoaderLinkAddress; line < globals(); line += layout::CacheLineSize) {
      expected.push_back({Kind::Cache, {CACHE_OP_HIT_WRITEBACK_INV_D, line}});
      expected.push_back({Kind::Cache, {CACHE_OP_HIT_INVALIDATE_I, line}});
    }
    expected.push_back({Kind::Sync, {0, 0}});
  }
  std::vector<std::pair<Kind, std::pair<uint32_t, uint32_t>>> actual;
  for (const TraceEvent& e : got) actual.push_back({e.kind, {e.op, e.address}});
  EXPECT_EQ(actual, expected);
}

TEST_F(StartupTest, SetsTheProcessorStateInOrder) {
  ASSERT_EQ(boot_at(layout::ImageLoadAddress).reason, emu::StopReason::AddressReached);
  std::vector<std::string> got;
  for (const TraceEvent& e : events({Kind::Cp0Write, Kind::Cp0Read, Kind::Ehb})) {
    char text[32];
    if (e.kind == Kind::Ehb)
      std::snprintf(text, sizeof text, "ehb");
    else
      std::snprintf(text, sizeof text, "%s %u.%u", e.kind == Kind::Cp0Write ? "mtc0" : "mfc0", e.reg, e.sel);
    got.push_back(text);
  }
  const std::vector<std::string> expected{
      "mtc0 18.0", "mtc0 19.0", "mtc0 13.0",  // watch and causes off
      "mfc0 12.0", "mtc0 12.0", "ehb",        // Status, then the hazard barrier before Config
      "mfc0 16.0", "mtc0 16.0",               // Config
      "mtc0 9.0",  "mtc0 11.0", "ehb",        // Count, Compare, barrier before the probe
  };
  EXPECT_EQ(got, expected);
  for (const TraceEvent& e : events({Kind::Cp0Write})) {
    if (e.reg == kCp0WatchLo || e.reg == kCp0WatchHi || e.reg == kCp0Cause || e.reg == kCp0Count ||
        e.reg == kCp0Compare) {
      EXPECT_EQ(e.value, 0u) << "CP0 register " << e.reg;
    }
  }
}

// Status with everything start-up must clear set, CU0 clear, and interrupt
// mask and BEV bits that must survive.
struct StatusCase {
  uint32_t at_entry, after;
};
class StartupStatusTest : public StartupTest, public ::testing::WithParamInterface<StatusCase> {};
INSTANTIATE_TEST_SUITE_P(Entries, StartupStatusTest,
                         ::testing::Values(StatusCase{0x0040A51Fu, 0x1040A500u},   // BEV, IM 7/5/2/0, KSU 3
                                           StatusCase{0x00005A17u, 0x10005A00u},   // no BEV, IM 6/4/3/1, KSU 2
                                           StatusCase{0x10400004u, 0x10400000u},   // as after reset
                                           StatusCase{0x1000FF00u, 0x1000FF00u}),  // already as wanted
                         [](const auto& info) { return hex_name("From", info.param.at_entry); });

TEST_P(StartupStatusTest, EnablesCp0AndLeavesKernelModeWithInterruptsOff) {
  emulator_.set_status(GetParam().at_entry);
  const emu::RunResult r = boot_at(layout::ImageLoadAddress);
  ASSERT_EQ(r.reason, emu::StopReason::AddressReached) << r.fault;
  const std::vector<TraceEvent> writes = events({Kind::Cp0Write});
  const auto status_write = std::find_if(writes.begin(), writes.end(),
                                         [](const TraceEvent& e) { return e.reg == kCp0Status; });
  ASSERT_NE(status_write, writes.end());
  EXPECT_EQ(status_write->value, GetParam().after);
  EXPECT_EQ(r.registers.status, GetParam().after);
}

// Config as different firmwares might leave it: only K0 may change, to 3.
class StartupConfigTest : public StartupTest, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Entries, StartupConfigTest,
                         ::testing::Values(0x80008482u,    // the 74Kf model's own, K0 = 2 (uncached)
                                           0x80008487u,    // K0 = 7
                                           0x80008484u,    // K0 = 4: an OR of 3 alone would leave 7
                                           0x7FFF7FF8u,    // K0 = 0, every other bit flipped
                                           0x80008483u),   // already 3
                         [](const auto& info) { return hex_name("From", info.param); });

TEST_P(StartupConfigTest, SetsKseg0CacheableAndKeepsEveryOtherBit) {
  const uint32_t config = GetParam();
  emulator_.set_cp0_read(kCp0Config, 0, config);
  ASSERT_EQ(boot_at(layout::ImageLoadAddress).reason, emu::StopReason::AddressReached);
  std::vector<uint32_t> written;
  for (const TraceEvent& e : events({Kind::Cp0Write})) {
    if (e.reg == kCp0Config) written.push_back(e.value);
  }
  EXPECT_EQ(written, std::vector<uint32_t>{(config & ~7u) | 3u});
}

}  // namespace
