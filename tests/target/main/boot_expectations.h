// What the console and the CPU show of a boot, shared by the boot tests.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "console_text.h"
#include "emulator.h"
#include "layout.h"

namespace boot {

constexpr std::array<uint32_t, 4> kArguments = {0x80000000u, 0u, 0xFFFFFFFFu, 0x2468ACE1u};

using console_text::on_the_wire;

// Banner and notice: the notice's wording is the loader's own, one line.
inline size_t expect_prologue(const std::string& console) {
  const std::string banner = on_the_wire("\n\nQuorvex kernel loader for AR7XXX/AR9XXX\n");
  EXPECT_EQ(console.substr(0, banner.size()), banner) << console;
  const size_t end = console.find("\n\r", banner.size());
  EXPECT_NE(end, std::string::npos) << console;
  return end == std::string::npos ? console.size() : end + 2;
}

// Every line from the kernel load address through the line holding its last byte.
inline void expect_kernel_lines(const std::vector<emu::TraceEvent>& trace, uint32_t size) {
  std::vector<emu::TraceEvent> ops;
  for (const emu::TraceEvent& e : trace)
    if (e.kind == emu::TraceEvent::Kind::Cache) ops.push_back(e);
  const uint32_t lines = (size + 31) / 32;
  ASSERT_EQ(ops.size(), 2u * lines) << "size " << size;
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t line = layout::KernelLoadAddress + 32 * i;
    ASSERT_EQ(ops[2 * i].op, uint32_t{CACHE_OP_HIT_WRITEBACK_INV_D}) << "line " << i;
    ASSERT_EQ(ops[2 * i].address, line) << "line " << i;
    ASSERT_EQ(ops[2 * i + 1].op, uint32_t{CACHE_OP_HIT_INVALIDATE_I}) << "line " << i;
    ASSERT_EQ(ops[2 * i + 1].address, line) << "line " << i;
  }
  for (const emu::TraceEvent& e : trace) EXPECT_NE(e.kind, emu::TraceEvent::Kind::Sync) << "no sync after the loop";
}

inline void expect_arguments(const emu::Registers& at_entry) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at_entry.gpr[4 + i], kArguments[i]) << "a" << i;
}

}  // namespace boot
