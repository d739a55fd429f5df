/*
 * Checks lp_Print and console_printf by the bytes that reach the fake UART's THR. For each shared
 * case expect_output resets the board, runs the call and compares the transmitted text with the
 * expected text in its wire form. A halting case must also throw host::Halted and end with the
 * fatal message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_call.h"

namespace {

using print_test::PrintCall;

using console_cases::kFatalMessage;
using console_cases::on_the_wire;
using console_cases::PrintCase;

std::string thr_text() {
  const std::vector<uint8_t> bytes = host::uart_bytes();
  return std::string(bytes.begin(), bytes.end());
}

class LpPrint : public ::testing::Test {
 protected:
  void SetUp() override { host::reset(); }
};

void expect_output(const PrintCase& c, bool halts) {
  host::reset();
  const PrintCall call(c.format, c.args);
  // Some formats run past 256 bytes, so failure messages show only the first 40.
  const std::string shown = c.format.substr(0, 40);
  if (halts) {
    EXPECT_THROW(call.run(), host::Halted) << "format \"" << shown << "\"";
    // The message holds no line feed, so it is appended without conversion.
    EXPECT_EQ(thr_text(), on_the_wire(c.text) + kFatalMessage) << "format \"" << shown << "\"";
  } else {
    EXPECT_NO_THROW(call.run()) << "format \"" << shown << "\"";
    EXPECT_EQ(thr_text(), on_the_wire(c.text)) << "format \"" << shown << "\"";
  }
}

TEST_F(LpPrint, SendsTheFormattedTextToThr) {
  for (const PrintCase& c : console_cases::print_cases()) expect_output(c, false);
}

TEST_F(LpPrint, SendsRunsAndFieldsOfUpTo256Bytes) {
  for (const PrintCase& c : console_cases::longest_print_cases()) expect_output(c, false);
}

TEST_F(LpPrint, RefusesLongerRunsAndFieldsWithTheFatalMessageAndHalts) {
  for (const PrintCase& c : console_cases::fatal_print_cases()) expect_output(c, true);
}

TEST(ConsolePrintf, HandsLpPrintItsArgumentsAsConsecutiveWords) {
  host::reset();
  alignas(4) static constexpr char kFormat[] = "%s=%08x %d %c\n";
  alignas(4) static constexpr char kName[] = "load";
  // A string address, an unsigned value, a negative number and a character each fill one word, so
  // a slip in their order or size would shift the later fields.
  console_printf(kFormat, kName, 0x80060000u, -12, 'Q');
  EXPECT_EQ(thr_text(), on_the_wire("load=80060000 -12 Q\n"));
}

}  // namespace
