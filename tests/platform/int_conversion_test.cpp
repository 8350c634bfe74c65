/*
 * Pins down which texts StrToInt turns into a 32-bit number, which it refuses with EConvertError,
 * and what the error says. Fixed tables cover the edges of the syntax and the range, and a round
 * trip through snprintf covers the extreme values and 5000 pseudo-random ones from a fixed seed.
 */
#include "platform/int_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Hex is read as a 32-bit pattern, so $FFFFFFFF is -1, while decimal has to fit the signed range.
// Leading zeros do not count towards the limit: $000000001 has nine digits and is 1.
TEST(StrToIntTest, Accepts) {
  const std::pair<std::string, int32_t> cases[] = {
      {"100", 100},
      {"  42", 42},
      {"\t 9", 9},
      {"+7", 7},
      {"-5", -5},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      {"$FF", 255},
      {"x1f", 31},
      {"X1F", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"  $aB", 171},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"0000000002147483647", 2147483647},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", std::numeric_limits<int32_t>::min()},
      {"$FFFFFFFF", -1},
      {"$000000001", 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

// Blanks may only lead, and a sign does not go with a hex prefix. The s suffix keeps zero bytes in
// the text: "\0001"s is a zero byte and then the digit 1, as an octal escape takes at most three
// digits.
TEST(StrToIntTest, Rejects) {
  const std::string cases[] = {"",
                               " ",
                               "abc",
                               "12a",
                               "1 ",
                               "1.0",
                               "2147483648",
                               "-2147483649",
                               "99999999999999999999",
                               "$",
                               "0x",
                               "x",
                               "$100000000",
                               "--1",
                               "+-1",
                               "- 1",
                               "-$10",
                               "+0x1",
                               "$-1",
                               "0x$1",
                               "$G",
                               "1\0"s,
                               "\0001"s,
                               "\n1",
                               "\xEF\xBC\x90"};  // the last: a full-width zero
  for (const auto& text : cases) {
    EXPECT_THROW(StrToInt(text), EConvertError) << text;
  }
}

// The text is quoted as given, with its leading blanks and its cp949 bytes unconverted.
TEST(StrToIntTest, MessageQuotesTheWholeText) {
  const std::string cases[] = {"", "12a", "  x", "\xB0\xA1\xB3\xAA"};  // the last: cp949 for 가나
  for (const auto& text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), "'" + text + "' is not a valid integer value");
      EXPECT_STREQ(error.what(), error.Message().c_str());
    }
  }
}

TEST(StrToIntTest, ReadsWhatPrintfWrites) {
  std::vector<int32_t> values = {std::numeric_limits<int32_t>::min(), -1, 0, 1,
                                 std::numeric_limits<int32_t>::max()};
  std::mt19937 random(5);
  // Each draw has 32 bits, so the cast yields negative values as well.
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<int32_t>(random()));
  for (const int32_t value : values) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    EXPECT_EQ(StrToInt(text), value) << text;
    // Negative values are written as their bit pattern: -1 becomes $FFFFFFFF and has to come back
    // as -1.
    std::snprintf(text, sizeof text, "$%X", static_cast<uint32_t>(value));
    EXPECT_EQ(StrToInt(text), value) << text;
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(value));
    EXPECT_EQ(StrToInt(text), value) << text;
  }
}

}  // namespace
