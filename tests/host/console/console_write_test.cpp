/*
 * Drives console_write and uart_put_char against the fake UART in host::uart, which records the
 * words written to THR and counts the LSR reads. The first tests compare what was sent; the later
 * ones script the LSR answers to show when the code waits. Words and counts build up until
 * host::reset, so a test that loops over cases resets before each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "console.h"

namespace {

class ConsoleWrite : public ::testing::Test {
 protected:
  void SetUp() override { host::reset(); }
};

struct WriteCase {
  std::string bytes;  // may hold NULs
  int32_t length;
  std::vector<uint32_t> thr;
};

TEST_F(ConsoleWrite, SendsEachByteWidenedWithItsSignAndACarriageReturnAfterEachLineFeed) {
  // Length decides what is sent, and zero or below sends nothing. One NUL with length 1 is
  // dropped, yet two NULs with length 2 go out as two zero words.
  const WriteCase cases[] = {
      {std::string("\0", 1), 1, {}},
      {"A", 1, {0x41}},
      {"\n", 1, {0x0A, 0x0D}},
      {std::string("\0\0", 2), 2, {0x00, 0x00}},
      {"H\n\n", 3, {0x48, 0x0A, 0x0D, 0x0A, 0x0D}},
      {"\r\n", 2, {0x0D, 0x0A, 0x0D}},
      {"\x8A", 1, {0xFFFFFF8A}},
      {"\xE9", 1, {0xFFFFFFE9}},
      {"\x7F", 1, {0x0000007F}},
      {"\x80\xFF", 2, {0xFFFFFF80, 0xFFFFFFFF}},
      {"abc", 0, {}},
      {"abc", -1, {}},
      {"abc", INT32_MIN, {}},
      {"abc", 2, {0x61, 0x62}},  // only the given length, no NUL needed
  };
  for (const uint32_t unused : {0u, 0xFFFFFFFFu}) {
    for (const WriteCase& c : cases) {
      host::reset();
      console_write(unused, c.bytes.data(), c.length);
      EXPECT_EQ(host::uart.thr, c.thr) << "bytes \"" << c.bytes << "\" length " << c.length
                                       << " first argument " << unused;
    }
  }
}

TEST_F(ConsoleWrite, LoneNulAndEmptyCallsLeaveTheUartAlone) {
  for (const int32_t length : {1, 0, -1}) {
    host::reset();
    // The temporary string lives until the whole call expression ends, so the pointer stays valid.
    console_write(0, std::string("\0", 1).data(), length);
    EXPECT_EQ(host::uart.lsr_reads, 0u) << "length " << length;
    EXPECT_TRUE(host::uart.thr.empty()) << "length " << length;
  }
}

TEST_F(ConsoleWrite, PollsLsrOnceBeforeAndOnceAfterEachCharacterWhenTheUartIsReady) {
  console_write(0, "abcd", 4);
  EXPECT_EQ(host::uart.thr.size(), 4u);
  EXPECT_EQ(host::uart.lsr_reads, 8u);
}

// Each LSR read logs how many THR writes came before it, so the log shows on
// which side of the write every wait happened.
TEST_F(ConsoleWrite, WaitsForThreBeforeAndAfterTheWrite) {
  // 0xDF has every bit but 0x20 set, so testing a wrong bit would end a wait early. Reads 0 to 2
  // belong to the wait before the write, reads 3 to 6 to the one after it, and at() throws on an
  // eighth.
  const std::vector<uint32_t> answers = {0xDF, 0xDF, 0x20, 0xDF, 0xDF, 0xDF, 0xFF};
  std::vector<size_t> writes_before_read;
  host::uart.lsr = [&](uint64_t n) {
    writes_before_read.push_back(host::uart.thr.size());
    return answers.at(n);
  };
  uart_put_char(0x41);
  EXPECT_EQ(writes_before_read, (std::vector<size_t>{0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(host::uart.thr, (std::vector<uint32_t>{0x41}));
}

TEST_F(ConsoleWrite, NeverWritesWhileThreStaysClear) {
  host::uart.lsr = [](uint64_t) { return uint32_t{0xDF}; };
  // The limit turns an endless wait into an exception.
  host::uart.lsr_read_limit = 1000;
  EXPECT_THROW(console_write(0, "A", 1), host::LsrReadLimitReached);
  EXPECT_TRUE(host::uart.thr.empty());
}

TEST_F(ConsoleWrite, KeepsWaitingAfterTheWriteWhileThreStaysClear) {
  // Only the first read reports ready, so 'A' is written and 'B' is never reached.
  host::uart.lsr = [](uint64_t n) { return uint32_t{n == 0 ? 0x20u : 0xDFu}; };
  host::uart.lsr_read_limit = 1000;
  EXPECT_THROW(console_write(0, "AB", 2), host::LsrReadLimitReached);
  EXPECT_EQ(host::uart.thr, (std::vector<uint32_t>{0x41}));
}

}  // namespace
