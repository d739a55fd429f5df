// emuboard's option values: decimal or 0x hexadecimal numbers, decimal
// seconds; every other form refused with the option and the value named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emuboard_options.h"

namespace {

// Runs the option parser on argument lists written as plain strings, and checks both the values it
// stores and the wording of its refusals. `parse` adds the program name and builds the argv;
// `refusal` calls it and turns an OptionError into its text, so accepted lists are compared field
// by field and refused ones as strings. The refused values form a table for a parameterised test,
// which puts a valid `--image x` in front so that a missing image cannot be what is reported.
emuboard::Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "emuboard");
  // Filled after the insert above, which may move the strings. The pointers refer into `args`,
  // which lives until parse_options has returned.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return emuboard::parse_options(static_cast<int>(argv.size()), argv.data());
}

// Gives the fixed word "accepted" if nothing is thrown. No expected message occurs in it, so a
// value taken by mistake fails the comparison and says why. Exceptions of other types pass
// through.
std::string refusal(const std::vector<std::string>& args) {
  try {
    parse(args);
  } catch (const emuboard::OptionError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(EmuboardOptions, TakesDecimalAndHexadecimalNumbersUpToTheirWidth) {
  const emuboard::Options o =
      parse({"--image", "boot.elf", "--args", "0", "4294967295", "0xFFFFFFFF", "0x0000beef", "--load", "0X81800000",
             "--entry", "1", "--stop-at", "0x80060010", "--max-instructions", "18446744073709551615"});
  EXPECT_EQ(o.image, "boot.elf");
  // 4294967295 and 0xFFFFFFFF are the same largest 32-bit word in both notations. Leading zeros
  // are fine after 0x, as in 0x0000beef, while the decimal 010 is refused in the table below.
  EXPECT_EQ(o.args, (std::array<uint32_t, 4>{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xBEEF}));
  EXPECT_EQ(o.load, 0x81800000u);
  EXPECT_EQ(o.entry, 1u);
  EXPECT_EQ(o.limits.stop_at, 0x80060010u);
  EXPECT_EQ(o.limits.max_instructions, UINT64_MAX);
  EXPECT_EQ(parse({"--image", "x", "--max-instructions", "0xffffffffffffffff"}).limits.max_instructions, UINT64_MAX);
}

TEST(EmuboardOptions, TakesSecondsWithOrWithoutAFractionAndKeepsTheDefaults) {
  emuboard::Options o = parse({"--image", "x"});
  EXPECT_EQ(o.limits.max_seconds, emuboard::kDefaultMaxSeconds);
  EXPECT_EQ(o.limits.kernel_max_seconds, emuboard::kDefaultKernelSeconds);
  EXPECT_FALSE(o.limits.stop_at_kernel_entry);
  o = parse({"--image", "x", "--max-seconds", "2.5", "--kernel-seconds", "0", "--stop-at-kernel"});
  EXPECT_EQ(o.limits.max_seconds, 2.5);
  EXPECT_EQ(o.limits.kernel_max_seconds, 0);
  EXPECT_TRUE(o.limits.stop_at_kernel_entry);
  // One million seconds is the longest time accepted; the table below refuses 1000000.5.
  EXPECT_EQ(parse({"--image", "x", "--max-seconds", "1000000"}).limits.max_seconds, 1e6);
  // Compared exactly, so the parser must arrive at the same double as the literal 1e-6.
  EXPECT_EQ(parse({"--image", "x", "--max-seconds", "0.000001"}).limits.max_seconds, 1e-6);
}

// `message` need be no more than a part of the refusal, so a row can leave out the option's name
// or the end of the text.
struct BadValue {
  std::vector<std::string> args;  // after --image x
  const char* message;
};

class EmuboardBadValueTest : public ::testing::TestWithParam<BadValue> {};
// Several rows are forms that strtoull or strtod would take: a leading space or sign, nan, inf,
// hexadecimal seconds. Others are one past a limit: 4294967296 is 2^32 and 18446744073709551616 is
// 2^64. 1e300 fails for its form, whereas 400 nines have a valid form but exceed a double's range,
// and must still be called too long. Rows get their index as test name, so inserting one renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Values, EmuboardBadValueTest,
    ::testing::Values(
        BadValue{{"--args", "010", "0", "0", "0"}, "--args: '010' is not a number"},  // octal 8 to strtoull
        BadValue{{"--args", "0", "0", "0", "-1"}, "--args: '-1' is not a number"},
        BadValue{{"--args", "0", "+1", "0", "0"}, "--args: '+1' is not a number"},
        BadValue{{"--args", "0", "0", "4294967296", "0"}, "--args: '4294967296' is too large: at most 4294967295"},
        BadValue{{"--args", "0", "0", "0", "0x100000000"}, "--args: '0x100000000' is too large"},
        BadValue{{"--args", "0", "0", "0"}, "--args needs four words"},
        BadValue{{"--load", "0x"}, "--load: '0x' is not a number"},
        BadValue{{"--load", "0x8006000g"}, "--load: '0x8006000g' is not a number"},
        BadValue{{"--entry", ""}, "--entry: '' is not a number"},
        BadValue{{"--entry", "12abc"}, "--entry: '12abc' is not a number"},
        BadValue{{"--stop-at", " 1"}, "--stop-at: ' 1' is not a number"},
        BadValue{{"--max-instructions", " -1"}, "--max-instructions: ' -1' is not a number"},  // 2^64-1 to strtoull
        BadValue{{"--max-instructions", "18446744073709551616"}, "'18446744073709551616' is too large"},
        BadValue{{"--max-instructions", "99999999999999999999999"}, "is too large"},
        BadValue{{"--max-instructions", "1e3"}, "--max-instructions: '1e3' is not a number"},
        BadValue{{"--max-seconds", "nan"}, "--max-seconds: 'nan' is not a time"},
        BadValue{{"--max-seconds", "inf"}, "--max-seconds: 'inf' is not a time"},
        BadValue{{"--max-seconds", "1e300"}, "--max-seconds: '1e300' is not a time"},
        BadValue{{"--max-seconds", "-1"}, "--max-seconds: '-1' is not a time"},
        BadValue{{"--max-seconds", "0x10"}, "--max-seconds: '0x10' is not a time"},
        BadValue{{"--max-seconds", ".5"}, "--max-seconds: '.5' is not a time"},
        BadValue{{"--max-seconds", "1."}, "--max-seconds: '1.' is not a time"},
        BadValue{{"--kernel-seconds", "1000000.5"}, "--kernel-seconds: '1000000.5' is too long: at most 1000000"},
        BadValue{{"--kernel-seconds", std::string(400, '9')}, "is too long"},
        BadValue{{"--max-seconds"}, "--max-seconds needs a value"},
        BadValue{{"--seconds", "1"}, "unknown option '--seconds'"}));

TEST_P(EmuboardBadValueTest, IsRefusedNamingTheOptionAndTheValue) {
  std::vector<std::string> args{"--image", "x"};
  // The row's arguments go last, so that `--max-seconds` without a value, or `--args` with three
  // words, really ends the command line.
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const std::string message = refusal(args);
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
}

TEST(EmuboardOptions, NeedsAnImageUnlessAskedForHelp) {
  // `--live` is itself accepted, so the complaint is about the image alone.
  EXPECT_EQ(refusal({"--live"}), "no image: give --image FILE");
  // Help must be honoured before the image is demanded, or this call would throw.
  EXPECT_TRUE(parse({"--help"}).help);
}

}  // namespace
