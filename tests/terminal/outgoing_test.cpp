/*
 * Pins down the exact bytes a FrameSpec becomes on the wire and how those bytes are divided into
 * separate writes. FrameBytes takes a spec and the link's own number and gives one frame;
 * CutIntoWrites then takes finished bytes and a Delivery and gives one string per write. The
 * expected bytes are spelled out in hex, so a change in the frame layout shows up here.
 */
#include "terminal/outgoing.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"

namespace {

using namespace std::chrono_literals;

FrameSpec Control(const char* code, std::optional<std::string> number, bool bad = false) {
  FrameSpec f;
  f.code = code;
  f.number = std::move(number);
  f.bad_check = bad;
  return f;
}

TEST(OutgoingTest, ControlFramesAreTheConsolesOwnBytes) {
  // The spec's own number wins over the link's 555. The check character is 36^30^31^30^30^30^30 =
  // 37.
  EXPECT_EQ(FrameBytes(Control("60", "100"), "555"), FromHex("02 36 30 31 30 30 30 30 37 03"));
  // Without a number the link's own goes in.
  EXPECT_EQ(FrameBytes(Control("DO", std::nullopt), "100"),
            FromHex("02 44 4F 31 30 30 30 30 3A 03"));
  EXPECT_EQ(FrameBytes(Control("60", "-29"), ""), FromHex("02 36 30 2D 32 39 30 30 40 03"));
}

TEST(OutgoingTest, ABadCheckCharacterIsWrongAndTheRestIsUntouched) {
  for (const char* number : {"100", "-29", "999", "-05"}) {
    const std::string good = FrameBytes(Control("DC", number), "");
    const std::string bad = FrameBytes(Control("DC", number, true), "");
    ASSERT_EQ(bad.size(), 10u);
    // Index 8 is the check character and index 9 the closing 03, so only index 8 may differ.
    EXPECT_NE(bad[8], good[8]) << number;
    EXPECT_EQ(bad.substr(0, 8), good.substr(0, 8));
    EXPECT_EQ(bad[9], good[9]);
  }
}

TEST(OutgoingTest, DataFramesCarryTheirCrcTextOrAWrongOne) {
  FrameSpec data;
  data.kind = FrameKind::Data;
  data.payload = "011xFMY";
  EXPECT_EQ(FrameBytes(data, ""), FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04"));
  data.bad_check = true;
  // Only the first CRC digit is spoiled: 45F9 goes out as 05F9.
  EXPECT_EQ(FrameBytes(data, ""), FromHex("01 30 31 31 78 46 4D 59 30 35 46 39 04"));
  data.payload = "";  // CRC text 0000: the spoiled digit becomes 1
  EXPECT_EQ(FrameBytes(data, ""), FromHex("01 31 30 30 30 04"));
}

TEST(OutgoingTest, RawBytesGoAsTheyAre) {
  FrameSpec raw;
  raw.kind = FrameKind::Raw;
  raw.payload = FromHex("00 FF 02");
  raw.bad_check = true;  // nothing to spoil
  EXPECT_EQ(FrameBytes(raw, "100"), FromHex("00 FF 02"));
}

TEST(OutgoingTest, WritesAreCutAsAsked) {
  const std::string frame = "0123456789";
  EXPECT_EQ(CutIntoWrites(frame, {}), std::vector<std::string>{frame});
  Delivery twice;
  twice.twice = true;
  EXPECT_EQ(CutIntoWrites(frame, twice), std::vector<std::string>{frame + frame});
  Delivery split;
  // Offsets count from the start of the frame, not from the previous cut: bytes 0-2, 3-6 and 7-9.
  split.split_at = {3, 7};
  EXPECT_EQ(CutIntoWrites(frame, split), (std::vector<std::string>{"012", "3456", "789"}));
  split.split_at = {4, 10, 12};  // offsets at or past the end cut nothing
  EXPECT_EQ(CutIntoWrites(frame, split), (std::vector<std::string>{"0123", "456789"}));
  Delivery paced;
  paced.byte_by_byte = true;
  paced.pause = 1ms;
  const auto bytes = CutIntoWrites("abc", paced);
  EXPECT_EQ(bytes, (std::vector<std::string>{"a", "b", "c"}));
  twice.split_at = {12};  // split works on both copies together
  // The adjacent literals join into one string, so this is two writes, of 12 and 8 bytes.
  EXPECT_EQ(CutIntoWrites(frame, twice), (std::vector<std::string>{"0123456789"
                                                                   "01",
                                                                   "23456789"}));
}

}  // namespace
