// The cross-built lp_Print and format_number, called at their addresses in
// loader.elf, against the host build of the same sources on the same cases:
// this is where the target's calling convention, sign extension and byte
// order show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cross_built.h"
#include "format_number.h"
#include "print_call.h"

namespace {

using console_target::CrossBuilt;
using console_target::Result;
using console_cases::NumberCase;
using console_cases::PrintCase;

// A UART that keeps THRE clear for two reads in every three.
uint32_t slow_lsr(uint64_t n) { return n % 3 == 2 ? 0xFF : 0xDF; }

struct HostOutput {
  std::vector<uint32_t> thr;
  uint64_t lsr_reads;
  bool halted;
};

// Runs one case on the host board and copies out what it recorded, since the next call resets the
// board.
HostOutput print_on_host(const PrintCase& c) {
  host::reset();
  // Has to follow the reset, which puts the default answer back. Reads 0 and 1 give 0xDF, with
  // THRE clear, and read 2 gives 0xFF.
  host::uart.lsr = slow_lsr;
  const print_test::PrintCall call(c.format, c.args);
  bool halted = false;
  try {
    call.run();
  } catch (const host::Halted&) {
    halted = true;
  }
  return {host::uart.thr, host::uart.lsr_reads, halted};
}

// Keeps the low 8 bits of each word, the part the UART would send.
std::string text_of(const std::vector<uint32_t>& thr) {
  std::string text;
  for (const uint32_t word : thr) text += static_cast<char>(word);
  return text;
}

// One loader serves the whole suite: it is created before the first test, shared through the
// static pointer and deleted after the last.
class CrossBuiltConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loader = new CrossBuilt; }
  static void TearDownTestSuite() {
    delete loader;
    loader = nullptr;
  }
  static CrossBuilt* loader;
};
CrossBuilt* CrossBuiltConsole::loader = nullptr;

// Each case runs on the host first and its record is the reference for the target. Both are given
// the same slow UART, so equal LSR read counts show that they wait in the same way. The output is
// also compared with the case's own text, because the two builds share their sources and could be
// wrong alike.
TEST_F(CrossBuiltConsole, LpPrintSendsWhatTheHostBuildSends) {
  struct Table {
    const std::vector<PrintCase>& cases;
    bool halts;
  };
  const Table tables[] = {{console_cases::print_cases(), false},
                          {console_cases::longest_print_cases(), false},
                          {console_cases::fatal_print_cases(), true}};
  for (const Table& table : tables) {
    for (const PrintCase& c : table.cases) {
      // Cut to 40 characters so that a failure in a very long format stays readable.
      const std::string shown = "format \"" + c.format.substr(0, 40) + "\"";
      const HostOutput host_output = print_on_host(c);
      ASSERT_EQ(host_output.halted, table.halts) << shown;
      const Result target = loader->print(c, slow_lsr);
      EXPECT_EQ(target.run.reason, table.halts ? emu::StopReason::Halted : emu::StopReason::AddressReached)
          << shown << ": " << emu::to_string(target.run.reason) << " " << target.run.fault;
      EXPECT_EQ(target.thr, host_output.thr) << shown;
      std::string expected = console_cases::on_the_wire(c.text);
      // A fatal case still sends its text before the message, and both runs must then end in a
      // halt.
      if (table.halts) expected += console_cases::kFatalMessage;
      EXPECT_EQ(text_of(target.thr), expected) << shown;
      EXPECT_EQ(target.lsr_reads, host_output.lsr_reads) << shown;
      EXPECT_EQ(target.uart_faults, std::vector<std::string>{}) << shown;
    }
  }
}

TEST_F(CrossBuiltConsole, FormatNumberBuildsWhatTheHostBuildBuilds) {
  for (const NumberCase& c : console_cases::number_cases()) {
    // The 40 spare bytes keep their 0xA5 fill unless something writes past the field; a field of 5
    // characters gets a buffer of 45. Comparing the whole buffers below therefore covers stray
    // writes as well as the digits.
    const size_t buffer_size = c.field.size() + 40;
    std::vector<char> host_buffer(buffer_size, '\xA5');
    const int32_t host_length =
        ::format_number(host_buffer.data(), c.value, c.base, c.negative, c.width, c.left_justify,
                        static_cast<signed char>(c.pad_char), c.upper_case);
    std::vector<char> target_buffer;
    const Result target = loader->format_number(c, buffer_size, target_buffer);
    ASSERT_EQ(target.run.reason, emu::StopReason::AddressReached) << describe(c) << " " << target.run.fault;
    // Register 2 is v0, where the MIPS calling convention returns an integer.
    EXPECT_EQ(static_cast<int32_t>(target.run.registers.gpr[2]), host_length) << describe(c);
    EXPECT_EQ(target_buffer, host_buffer) << describe(c);
    EXPECT_EQ(std::string(target_buffer.data(), c.field.size()), c.field) << describe(c);
  }
}

}  // namespace
