/*
 * Pins the exact ten bytes of a control frame: 0x02, a two-character code, a three-character
 * terminal number, "00", a check character and 0x03. One test compares whole frames with literal
 * bytes, others take MakeCheckChar and TerminalNumber on their own, and the last walks a range of
 * numbers against a check rule worked out again in the test. TerminalNumber supplies the number
 * field in the frame tests, so an error in it shows there too.
 */
#include "frames/control_frame.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  return {bytes.begin(), bytes.end()};
}

struct FrameCase {
  std::string_view code;
  int32_t terminal;
  std::string hex;
};

// For code "60" and terminal 100, 36^30 is 06, 31^30^30 is 31, the two filler zeros cancel, and
// 06^31 gives 37. For -29 the bytes 2D^32^39 give 26, and 06^26 is exactly 20, so 40 is sent.
TEST(ControlFrameTest, BuildsTheExactBytes) {
  const FrameCase cases[] = {
      {kCodeAck, 100, "02 36 30 31 30 30 30 30 37 03"},
      {kCodeDoorOpen, 100, "02 44 4F 31 30 30 30 30 3A 03"},
      {kCodeDoorClose, 100, "02 44 43 31 30 30 30 30 36 03"},
      {kCodeNak, 100, "02 35 31 31 30 30 30 30 35 03"},
      {kCodeAck, 110, "02 36 30 31 31 30 30 30 36 03"},
      {kCodeNak, 110, "02 35 31 31 31 30 30 30 34 03"},
      {kCodeLo, 100, "02 6C 6F 31 30 30 30 30 32 03"},
      {kCodeLc, 100, "02 6C 63 31 30 30 30 30 3E 03"},
      // XOR of exactly 0x20 is lifted to 0x40.
      {kCodeAck, -29, "02 36 30 2D 32 39 30 30 40 03"},
      {kCodeDoorOpen, -6, "02 44 4F 2D 30 36 30 30 40 03"},
  };
  for (const auto& c : cases) {
    const ControlFrameBytes frame = ControlFrame(c.code, TerminalNumber(c.terminal));
    EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.end()), Bytes(c.hex))
        << c.code << " " << c.terminal;
  }
}

struct CheckCase {
  std::string area_hex;  // the bytes checked
  unsigned char check;
};

// A sum of 0x20 or less gets 0x20 added: 1F becomes 3F and 20 becomes 40, while 21 stays. No bytes
// at all sum to 0 and give 20.
TEST(ControlFrameTest, CheckCharIsLiftedXor) {
  const CheckCase cases[] = {
      {"", 0x20},
      {"00", 0x20},
      {"20", 0x40},
      {"21", 0x21},
      {"1F", 0x3F},
      {"80", 0x80},
      {"FF", 0xFF},
      {"0F F0", 0xFF},
      {"41 41", 0x20},
      {"41 61", 0x40},
      {"41 60", 0x21},
      {"36 30 31 30 30 30 30", 0x37},
      {"10 01 10 01", 0x20},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> area = Bytes(c.area_hex);
    const std::vector<unsigned char> original = area;
    // The first extra byte is the slot the check character is written to, the second a guard that
    // must still be 0xEE afterwards.
    area.push_back(0xEE);
    area.push_back(0xEE);
    MakeCheckChar(area.data(), static_cast<int>(original.size()));
    EXPECT_TRUE(std::equal(original.begin(), original.end(), area.begin())) << c.area_hex;
    EXPECT_EQ(area[original.size()], c.check) << c.area_hex;
    EXPECT_EQ(area[original.size() + 1], 0xEE) << c.area_hex;
  }
}

// The number is cut to three characters, not rejected, so different values can share a text: 100
// and 1000 both give "100".
TEST(ControlFrameTest, TerminalNumberCases) {
  const std::pair<int32_t, std::string_view> cases[] = {
      {0, "000"},
      {7, "007"},
      {42, "042"},
      {100, "100"},
      {999, "999"},
      {-5, "-05"},
      {-29, "-29"},
      {-100, "-10"},
      {1000, "100"},
      {1234, "123"},
      {std::numeric_limits<int32_t>::min(), "-21"},
      {std::numeric_limits<int32_t>::max(), "214"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TerminalNumber(value), text) << value;
}

TEST(ControlFrameTest, TerminalNumberIsTheFirstThreeCharsOfPrintf) {
  std::vector<int32_t> values = {std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max()};
  for (int32_t v = -1100; v <= 1100; ++v) values.push_back(v);
  // The counter is 64 bits wide because the last step goes past the int32_t maximum.
  for (int64_t v = std::numeric_limits<int32_t>::min(); v <= std::numeric_limits<int32_t>::max();
       v += 65537 * 7) {
    values.push_back(static_cast<int32_t>(v));
  }
  for (const int32_t value : values) {
    char printed[32];
    std::snprintf(printed, sizeof printed, "%03d", value);
    EXPECT_EQ(TerminalNumber(value), std::string(printed, 3)) << value;
  }
}

TEST(ControlFrameTest, EveryFrameHasItsFieldsInPlace) {
  // Whatever the code and number: the fields at their offsets, and a check character that is the
  // XOR of offsets 1-7, moved up by 0x20 when it would be a control character or a blank.
  for (const std::string_view code :
       {kCodeAck, kCodeNak, kCodeDoorOpen, kCodeDoorClose, kCodeLo, kCodeLc}) {
    // From -99 to 999 the printed number is exactly three characters, so nothing is cut here.
    for (int32_t terminal = -99; terminal <= 999; ++terminal) {
      const ControlFrameBytes frame = ControlFrame(code, TerminalNumber(terminal));
      ASSERT_EQ(frame[0], 0x02);
      ASSERT_EQ(std::string(frame.begin() + 1, frame.begin() + 3), code);
      ASSERT_EQ(std::string(frame.begin() + 3, frame.begin() + 6), TerminalNumber(terminal));
      ASSERT_EQ(std::string(frame.begin() + 6, frame.begin() + 8), "00");
      ASSERT_EQ(frame[9], 0x03);
      unsigned char sum = 0;
      for (int i = 1; i <= 7; ++i) sum ^= frame[i];
      ASSERT_EQ(frame[8], sum <= 0x20 ? sum + 0x20 : sum) << code << " " << terminal;
    }
  }
}

}  // namespace
