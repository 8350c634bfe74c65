/*
 * Checks ParseWholeNumber against a table of texts and against the limits of several integer
 * types. Each row of the table is parsed twice as a 64-bit signed number, once with signs refused
 * and once with them allowed, and carries its own expected result for each. An empty optional
 * stands for a refusal. A second test names the result type explicitly to check that the limits
 * follow it.
 */
#include "notation/whole_number.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

struct NumberCase {
  const char* text;
  // Differs from signed_value just where the text has a leading sign that is otherwise acceptable,
  // such as "+7".
  std::optional<std::int64_t> unsigned_value;  // with Sign::Refused
  std::optional<std::int64_t> signed_value;    // with Sign::Allowed
};

class WholeNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumber, FollowsTheOneRule) {
  EXPECT_EQ(ParseWholeNumber(GetParam().text, Sign::Refused), GetParam().unsigned_value);
  EXPECT_EQ(ParseWholeNumber(GetParam().text, Sign::Allowed), GetParam().signed_value);
}

// The rows sit on both sides of the limits: 9223372036854775807 is taken and one more is refused,
// while the same digits after a minus are exactly kMin. Leading zeros are dropped, but a lone
// sign, a doubled sign, blanks and other notations are refused whole, with no partial value.
INSTANTIATE_TEST_SUITE_P(
    Rows, WholeNumber,
    ::testing::Values(NumberCase{"0", 0, 0}, NumberCase{"5000", 5000, 5000},
                      NumberCase{"007", 7, 7}, NumberCase{"+7", {}, 7}, NumberCase{"-5", {}, -5},
                      NumberCase{"-0", {}, 0}, NumberCase{"9223372036854775807", kMax, kMax},
                      NumberCase{"-9223372036854775808", {}, kMin},
                      NumberCase{"9223372036854775808", {}, {}},
                      NumberCase{"99999999999999999999", {}, {}}, NumberCase{"", {}, {}},
                      NumberCase{"+", {}, {}}, NumberCase{"-", {}, {}}, NumberCase{"+-5", {}, {}},
                      NumberCase{"--5", {}, {}}, NumberCase{" 5", {}, {}}, NumberCase{"5 ", {}, {}},
                      NumberCase{"0x10", {}, {}}, NumberCase{"1e3", {}, {}},
                      NumberCase{"5.0", {}, {}}, NumberCase{"\xD9\xA5", {}, {}}));  // Arabic 5

}  // namespace

namespace {

// The same rule for the other widths the callers read: the range is the type's own.
TEST(WholeNumberWidths, TheRangeIsTheTypes) {
  EXPECT_EQ(ParseWholeNumber<std::uint64_t>("18446744073709551615", Sign::Refused),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ParseWholeNumber<std::uint64_t>("18446744073709551616", Sign::Refused), std::nullopt);
  // Allowing a sign does not widen the range: -1 is refused for an unsigned type, not wrapped to
  // its maximum.
  EXPECT_EQ(ParseWholeNumber<std::uint64_t>("-1", Sign::Allowed), std::nullopt);
  EXPECT_EQ(ParseWholeNumber<std::uint64_t>("+1", Sign::Allowed), 1u);
  EXPECT_EQ(ParseWholeNumber<std::int32_t>("-2147483648", Sign::Allowed),
            std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ParseWholeNumber<std::int32_t>("2147483647", Sign::Allowed),
            std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ParseWholeNumber<std::int32_t>("2147483648", Sign::Allowed), std::nullopt);
  EXPECT_EQ(ParseWholeNumber<std::int32_t>("-2147483649", Sign::Allowed), std::nullopt);
}

}  // namespace
