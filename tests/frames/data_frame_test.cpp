/*
 * Checks the CRC-16/ARC of a payload, its four-character text and the whole frame: 0x01, the
 * payload, the text, 0x04. Literal cases fix the known answers, and a separate reference CRC then
 * judges random payloads, each single byte value and a payload of 10000 bytes.
 */
#include "frames/data_frame.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"
#include "support/reference_crc.h"

#include <cstdio>
#include <random>
#include <string>

namespace {

// "%04X", then the last two digits before the first two.
std::string ReferenceCrcText(uint16_t crc) {
  // The padding to four digits keeps both halves in place for small values: 0x30C0 prints as
  // "30C0" and comes out as "C030".
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", crc);
  return std::string(digits + 2, 2) + std::string(digits, 2);
}

struct CrcCase {
  std::string payload_hex;
  uint16_t crc;
  std::string text;
  std::string frame_hex;
};

// The bytes of the text are swapped, not its digits: 0xBB3D is sent as "3DBB", or 33 44 42 42. An
// empty payload has CRC 0 and still makes a frame of six bytes.
TEST(DataFrameTest, KnownPayloads) {
  const CrcCase cases[] = {
      {"30 31 31 78 46 4D 59", 0xF945, "45F9", "01 30 31 31 78 46 4D 59 34 35 46 39 04"},
      {"61 62 63", 0x9738, "3897", "01 61 62 63 33 38 39 37 04"},
      {"31 32 33 34 35 36 37 38 39", 0xBB3D, "3DBB",
       "01 31 32 33 34 35 36 37 38 39 33 44 42 42 04"},
      {"", 0x0000, "0000", "01 30 30 30 30 04"},
      {"B0 A1", 0x78B4, "B478", "01 B0 A1 42 34 37 38 04"},
      {"41", 0x30C0, "C030", "01 41 43 30 33 30 04"},
  };
  for (const auto& c : cases) {
    const std::string payload = FromHex(c.payload_hex);
    EXPECT_EQ(Crc16Arc(payload), c.crc) << c.payload_hex;
    EXPECT_EQ(MakeCrcText(payload), c.text) << c.payload_hex;
    EXPECT_EQ(DataFrame(payload), FromHex(c.frame_hex)) << c.payload_hex;
  }
}

TEST(DataFrameTest, CrcTextCoversOnlyTheFirstCountBytes) {
  const std::string text = "123456789 and more";
  EXPECT_EQ(MakeCrcText(text, 9), "3DBB");
  EXPECT_EQ(MakeCrcText(text, 0), "0000");
  EXPECT_EQ(MakeCrcText(text, text.size()), MakeCrcText(text));
}

TEST(DataFrameTest, MatchesBitwiseReferenceOnRandomPayloads) {
  std::mt19937 random(20080226);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string payload;
  // The step is 1 up to length 16 and then grows, so short lengths are all tried and long ones
  // sampled.
  for (std::size_t length = 0; length < 600; length += 1 + length / 16) {
    for (int round = 0; round < 8; ++round) {
      payload.resize(length);
      // Half of the byte values are negative where char is signed, which would show up a table
      // index taken without a cast to unsigned.
      for (char& c : payload) c = static_cast<char>(byte(random));
      const uint16_t expected = ReferenceCrc16Arc(payload);
      ASSERT_EQ(Crc16Arc(payload), expected) << "length " << length;
      ASSERT_EQ(MakeCrcText(payload), ReferenceCrcText(expected)) << "length " << length;
    }
  }
}

TEST(DataFrameTest, EverySingleByteMatchesReference) {
  // The CRC of one byte is its table entry, so this checks the whole table, high half included.
  for (int b = 0; b < 256; ++b) {
    // The explicit length of 1 keeps the zero byte as a payload; a C string would make it empty.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Crc16Arc(one), ReferenceCrc16Arc(one)) << b;
  }
}

TEST(DataFrameTest, LongPayloadIsNotCut) {
  std::mt19937 random(7);
  std::string payload(10000, '\0');
  for (char& c : payload) c = static_cast<char>(random() & 0xFF);
  const std::string frame = DataFrame(payload);
  // 10000 payload bytes plus the start byte, four CRC characters and the end byte.
  ASSERT_EQ(frame.size(), 10006u);
  EXPECT_EQ(frame.front(), '\x01');
  EXPECT_EQ(frame.substr(1, 10000), payload);
  EXPECT_EQ(frame.substr(10001, 4), ReferenceCrcText(ReferenceCrc16Arc(payload)));
  EXPECT_EQ(frame.back(), '\x04');
}

}  // namespace
