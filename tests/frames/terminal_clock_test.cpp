/*
 * Checks the conversion between a clock value of eight hex digits and a date and time, in both
 * directions, along with the lenient hex reader HexTextToBytes. The value counts seconds from the
 * start of 2000 in a calendar where each month has 31 days and each year 372. Fixed pairs pin the
 * odd inputs, and a last test sends many values through text and back.
 */
#include "frames/terminal_clock.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  return {bytes.begin(), bytes.end()};
}

struct BytesCase {
  std::string source;        // may hold zero bytes
  std::string expected_hex;  // the bytes written, the closing zero included
};

// The expected bytes fit one rule: take 0x30 from characters up to '9' and 0x37 from the others,
// and keep the low four bits. So 'Z' is 5A - 37 = 23, which leaves 3, and '-' is 2D - 30, which
// leaves D.
TEST(TerminalClockTest, HexTextToBytes) {
  using namespace std::string_literals;
  const BytesCase cases[] = {
      {"0F9D31DD", "0F 9D 31 DD 00"},
      {"abcdef", "AB CD EF 00"},
      {"ABCDEF", "AB CD EF 00"},
      {"0123456789", "01 23 45 67 89 00"},
      {"", "00"},
      {"ABC", "AB C0 00"},  // the missing last digit is 0
      {"7", "70 00"},
      {"Gg", "00 00"},
      {"Z:", "33 00"},
      {" -", "0D 00"},
      {"\0001\0\0"s, "01 00 00"},  // zero bytes read as digit 0
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> expected = Bytes(c.expected_hex);
    // Filled with 0xEE and two bytes too long, so a write after the closing zero is seen and stays
    // inside the vector.
    std::vector<unsigned char> dest(expected.size() + 2, 0xEE);
    HexTextToBytes(dest.data(), c.source.data(), c.source.size());
    EXPECT_EQ(std::vector<unsigned char>(dest.begin(), dest.begin() + expected.size()), expected)
        << c.source;
    EXPECT_EQ(dest[expected.size()], 0xEE) << "wrote past the end for " << c.source;
  }
}

// 0F9D31DD is 261960157 seconds: 8 years of 32140800, 1 month of 2678400, 24 days of 86400, and
// 81757 seconds, or 22:42:37. Missing digits count as 0 on the right, and digits after the eighth
// are ignored.
TEST(TerminalClockTest, HexToText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0F9D31DD", "20080225224237"}, {"0F9E31DD", "20080226165453"},
      {"00000000", "20000101000000"}, {"FFFFFFFF", "21330818062815"},
      {"0f9d31dd", "20080225224237"}, {"0F9D", "20080225190952"},
      {"", "20000101000000"},         {"0F9D31DD99", "20080225224237"},
      {"GHIJKLMN", "20000804222543"}, {"0000003B", "20000101000059"},
      {"0000003C", "20000101000100"}, {"0001517F", "20000101235959"},
      {"00015180", "20000102000000"}, {"0028DE80", "20000201000000"},
      {"01EA6E00", "20010101000000"},
  };
  for (const auto& [hex, expected] : cases) {
    const ClockText text = ClockHexToText(hex);
    EXPECT_EQ(text.date + text.time, expected) << hex;
    EXPECT_EQ(text.date.size(), 8u);
    EXPECT_EQ(text.time.size(), 6u);
  }
}

// Years before 2000 count from 1900, so 1999 and 2099 give the same value. One is taken off a
// month or day only when it is above 0, so month 0 and month 1 also agree. Fields too large carry
// over: month 13 and day 32 of 2008 add 12 months and 31 days.
TEST(TerminalClockTest, TextToHex) {
  // The text is cut into the date (first 8 characters) and the time (the rest).
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"20080226165453", "0F9E31DD"},
      {"20080225224237", "0F9D31DD"},
      {"20000101000000", "00000000"},
      {"21330818062815", "FFFFFFFF"},
      {"19990226165453", "BDF34BDD"},
      {"20990226165453", "BDF34BDD"},
      {"20080026165453", "0F75535D"},  // month 0 stays 0
      {"20080200165453", "0F7D3C5D"},  // day 0 stays 0
      {"20081332000000", "1166BC80"},
      {"20080226246060", "0F9EA3CC"},
      {"21340101000000", "00B59400"},  // one year past the end wraps
      {"18991231235959", "FFFFFFFF"},  // one second before the start wraps
      {"2008", "0F537000"},
      {"20080226", "0F9D4400"},
      {"", "C8179800"},
      {"2008-02-26 16:54:53", "0F562F62"},
      {"2008-1-1-1-1-1", "0F2931B3"},  // negative fields stay negative and wrap
  };
  for (const auto& [text, expected] : cases) {
    // A text shorter than eight characters goes wholly into the date, and the time is then empty;
    // substr at exactly the end is allowed.
    const std::string_view date = text.substr(0, 8);
    const std::string_view time = text.substr(date.size());
    EXPECT_EQ(ClockTextToHex(date, time), expected) << text;
  }
}

// Each case is compared with a plainer spelling of the same fields, not with a fixed value. Blanks
// and a plus sign are accepted, a field without digits is 0, and characters past the last field
// have no effect.
TEST(TerminalClockTest, FieldsAreReadLikeAtol) {
  struct Case {
    std::string_view date, time;
    std::string_view same_as_date, same_as_time;
  };
  const Case cases[] = {
      {" 8 80226", "165453", "   80226", "165453"},  // year " 8 8" is 8, so 1908
      {"2008+2+6", "+6+5+3", "20080206", "060503"},
      {"2008xx26", "xx5453", "20080026", "005453"},
      {"2008022699", "16545399", "20080226", "165453"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClockTextToHex(c.date, c.time), ClockTextToHex(c.same_as_date, c.same_as_time))
        << c.date << " " << c.time;
  }
}

TEST(TerminalClockTest, HexRoundTripsThroughText) {
  // Pairs on both sides of each carry: minute, hour, day, the 31-day month and the 372-day year,
  // then the sign bit and the top of the range.
  std::vector<uint32_t> values = {0,          1,          59,         60,        3599,     3600,
                                  86399,      86400,      2678399,    2678400,   32140799, 32140800,
                                  0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  // The 64-bit counter lets the loop end; a uint32_t would wrap and stay below the limit for ever.
  for (uint64_t v = 0; v <= UINT32_MAX; v += 40009) values.push_back(static_cast<uint32_t>(v));
  std::mt19937 random(31);
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<uint32_t>(random()));

  for (const uint32_t value : values) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", value);
    const ClockText text = ClockHexToText(hex);
    // Only this direction is free of loss. Several texts can share one value, so text to hex and
    // back need not return the same text.
    ASSERT_EQ(ClockTextToHex(text.date, text.time), hex) << text.date << text.time;
  }
}

}  // namespace
