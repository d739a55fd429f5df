// lp_Print's calls to console_write, recorded by the double below, which
// stands in for loader_console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "print_call.h"

namespace {

// The pointer is kept only to compare addresses. The text needs its own copy because lp_Print
// builds the next field over the last one.
struct Write {
  uint32_t unused;
  const char* bytes;
  int32_t length;
  std::string text;  // the bytes passed, copied at the call
};
// Global because console_write has a fixed C signature and no other way to hand its calls to a
// test.
std::vector<Write> writes;

}  // namespace

extern "C" void console_write(uint32_t unused, const char* bytes, int32_t length) {
  // A length of zero or below is recorded as it came, with an empty text, so it never becomes a
  // huge size_t.
  writes.push_back({unused, bytes, length, std::string(bytes, static_cast<size_t>(length > 0 ? length : 0))});
}

namespace {

using print_test::Arg;
using print_test::PrintCall;
using namespace std::string_literals;

class LpPrintCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset();
    writes.clear();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const Write& w : writes) result.push_back(w.text);
    return result;
  }
  // Where in the format a call's bytes lie, or -1 for anywhere else.
  static long offset_in(const PrintCall& call, const Write& w) {
    const char* begin = call.format.get();
    // The end lies one past the terminating NUL, so the closing call that sends this NUL also
    // counts as inside the format.
    const char* end = begin + std::strlen(begin) + 1;
    return w.bytes >= begin && w.bytes < end ? w.bytes - begin : -1;
  }
};

// A format, its argument words, and the texts of the console_write calls it makes.
struct CallCase {
  std::string format;
  std::vector<Arg> args;
  std::vector<std::string> texts;
};

TEST_F(LpPrintCalls, OneCallPerRunFieldAndUnknownConversionThenALoneNul) {
  // A run is sent before each directive and at the end even when it is empty: "%d" with 7 gives
  // "", "7", "" and then the NUL. A format that stops inside a directive still gets that empty
  // last run, as "abc%" shows.
  const CallCase cases[] = {
      {"", {}, {"", "\0"s}},
      {"abc", {}, {"abc", "\0"s}},
      {"abc%", {}, {"abc", "", "\0"s}},
      {"abc%-08.3", {}, {"abc", "", "\0"s}},
      {"%d", {7}, {"", "7", "", "\0"s}},
      {"a%db", {7}, {"a", "7", "b", "\0"s}},
      {"%q%d", {7}, {"", "q", "", "7", "", "\0"s}},
      {"%5%", {}, {"", "%", "", "\0"s}},
      {"%s", {""}, {"", "", "", "\0"s}},
      {"%c", {0u}, {"", "\0"s, "", "\0"s}},
  };
  for (const CallCase& c : cases) {
    // SetUp runs once per test, not per case, so the record is cleared here.
    writes.clear();
    const PrintCall call(c.format, c.args);
    call.run();
    EXPECT_EQ(texts(), c.texts) << "format \"" << c.format << "\"";
    for (const Write& w : writes) EXPECT_EQ(w.unused, 0u) << "format \"" << c.format << "\"";
  }
}

TEST_F(LpPrintCalls, LiteralTextAndUnknownConversionsAreSentInPlace) {
  const PrintCall call("ab%qcd%xe", {0x1Fu});
  call.run();
  // Stops the test on a wrong count, since the lines below index both arrays up to 5.
  ASSERT_EQ(writes.size(), 6u);
  const long expected_offsets[] = {0, 3, 4, -1, 8, 9};  // "ab", "q", "cd", the field, "e", the NUL
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(offset_in(call, writes[i]), expected_offsets[i]) << "call " << i << " \"" << writes[i].text << "\"";
  }
  EXPECT_EQ(writes[3].text, "1f");
}

// Every field lands in the same buffer of lp_Print's, however long.
TEST_F(LpPrintCalls, FieldsAreSentFromOneBuffer) {
  const PrintCall call("%256d%c%s", {7, 0x41u, "xyz"});
  call.run();
  // Fields sit at the odd indexes with empty runs between them, so calls 1, 3 and 5 are the ones
  // to compare.
  ASSERT_EQ(texts(), (std::vector<std::string>{"", std::string(255, ' ') + "7", "", "A", "", "xyz", "", "\0"s}));
  EXPECT_EQ(writes[1].bytes, writes[3].bytes);
  EXPECT_EQ(writes[1].bytes, writes[5].bytes);
  EXPECT_EQ(offset_in(call, writes[1]), -1);
}

TEST_F(LpPrintCalls, FatalErrorIsOneCallOfTheMessageAndNothingOfTheFailingText) {
  // What came before the failing part has already been sent: "ok %257d" gives "ok " and then the
  // message. A run of 257 bytes fails before anything is sent.
  const CallCase cases[] = {
      {std::string(257, 'r'), {}, {}},
      {"ok %257d", {7}, {"ok "}},
      {"%c%257s", {0x41u, ""}, {"", "A", ""}},
  };
  for (const CallCase& c : cases) {
    writes.clear();
    const PrintCall call(c.format, c.args);
    // The halt reaches the host as an exception, which shows that lp_Print did not return.
    EXPECT_THROW(call.run(), host::Halted);
    std::vector<std::string> expected = c.texts;
    expected.push_back("fatal error in lp_Print!");
    EXPECT_EQ(texts(), expected) << "format \"" << c.format.substr(0, 40) << "\"";
    // The message is 24 characters, so its NUL is not sent.
    EXPECT_EQ(writes.back().length, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(writes.back().bytes) % 4, 0u) << "the message is its own aligned constant";
  }
}

}  // namespace
