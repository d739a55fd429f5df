/*
 * Runs format_number on the shared number cases, each in a fresh buffer filled with a canary byte,
 * and checks the returned length, the field and the bytes behind it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_number.h"
#include "print_cases.h"

namespace {

using console_cases::NumberCase;

constexpr char kCanary = '\xA5';

TEST(FormatNumber, BuildsTheFieldAndTouchesNothingAfterIt) {
  for (const NumberCase& c : console_cases::number_cases()) {
    // The 40 spare bytes reveal an overrun, or a terminating NUL, as a changed canary.
    std::vector<char> buffer(c.field.size() + 40, kCanary);
    const int32_t length = format_number(buffer.data(), c.value, c.base, c.negative, c.width, c.left_justify,
                                         static_cast<signed char>(c.pad_char), c.upper_case);
    ASSERT_EQ(length, static_cast<int32_t>(c.field.size())) << describe(c);
    EXPECT_EQ(std::string(buffer.data(), c.field.size()), c.field) << describe(c);
    for (size_t i = c.field.size(); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kCanary) << "byte " << i << " past the field changed: " << describe(c);
    }
  }
}

}  // namespace
