#include "terminal/stream_decoder.h"

#include <gtest/gtest.h>

#include "support/control_frames.h"
#include "support/hex_bytes.h"

#include <random>

namespace {

using namespace std::chrono_literals;

const std::string kAck100WrongCheck = FromHex("02 36 30 31 30 30 30 30 38 03");
const std::string kLifted = FromHex("02 36 30 2D 32 39 30 30 40 03");         // "60" for -29
const std::string kData = FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04");  // 011xFMY, 45F9
const std::string kDataWrongCrc = FromHex("01 30 31 31 78 46 4D 59 34 35 46 38 04");
const std::string kEmptyData = FromHex("01 30 30 30 30 04");

const TimePoint t0{std::chrono::seconds(1000)};

// A compact picture of an item, so that whole streams compare in one assertion.
std::string Describe(const DecodedItem& item) {
  switch (item.kind) {
    case ItemKind::Control:
      return "control " + item.code + " " + item.number + (item.check_ok ? " ok" : " wrong");
    case ItemKind::Data:
      return "data " + item.payload + " " + item.crc_text + (item.check_ok ? " ok" : " wrong");
    case ItemKind::Unknown:
      return "unknown " + std::to_string(item.bytes.size()) +
             (item.incomplete ? " incomplete" : "");
  }
  return "";
}

std::vector<std::string> DescribeAll(const std::vector<DecodedItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(Describe(item));
  return out;
}

std::vector<DecodedItem> FeedInPieces(const std::string& stream,
                                      const std::vector<std::size_t>& cuts) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  std::size_t start = 0;
  int n = 0;
  for (std::size_t cut : cuts) {
    decoder.Feed(std::string_view(stream).substr(start, cut - start), t0 + n++ * 1ms, items);
    start = cut;
  }
  decoder.Feed(std::string_view(stream).substr(start), t0 + n * 1ms, items);
  decoder.Flush(items);
  return items;
}

TEST(StreamDecoderTest, ControlFramesWithRightAndWrongCheckCharacters) {
  const auto items = DecodeAll(kAck100 + kAck100WrongCheck + kLifted, t0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Describe(items[0]), "control 60 100 ok");
  EXPECT_EQ(items[0].filler, "00");
  EXPECT_EQ(items[0].bytes, kAck100);
  EXPECT_EQ(Describe(items[1]), "control 60 100 wrong");
  EXPECT_EQ(items[1].expected_check, "\x37");
  EXPECT_EQ(Describe(items[2]), "control 60 -29 ok");  // the lifted check character
}

TEST(StreamDecoderTest, DataFramesWithRightAndWrongCrcText) {
  const auto items = DecodeAll(kData + kDataWrongCrc + kEmptyData, t0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Describe(items[0]), "data 011xFMY 45F9 ok");
  EXPECT_EQ(Describe(items[1]), "data 011xFMY 45F8 wrong");
  EXPECT_EQ(items[1].expected_check, "45F9");
  EXPECT_EQ(Describe(items[2]), "data  0000 ok");
}

TEST(StreamDecoderTest, UnknownBytesAreKeptEveryOne) {
  // Stray bytes, an STX whose tenth byte is not ETX, an SOH too short for a CRC text: all
  // shown, and the frames around them still found.
  const std::string stream = "AB" + kAck100 + FromHex("02 41 42 43 44 45 46 47 48 49") +
                             FromHex("01 41 04") + kData + "\r\n";
  const auto items = DecodeAll(stream, t0);
  EXPECT_EQ(DescribeAll(items),
            (std::vector<std::string>{"unknown 2", "control 60 100 ok", "unknown 13",
                                      "data 011xFMY 45F9 ok", "unknown 2"}));
  std::string all;
  for (const auto& item : items) all += item.bytes;
  EXPECT_EQ(all, stream);
}

TEST(StreamDecoderTest, AFrameLeftUnfinishedIsShownAsIncomplete) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  decoder.Feed(kAck100.substr(0, 6), t0, items);
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(decoder.HasPending());
  decoder.Flush(items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Describe(items[0]), "unknown 6 incomplete");
  EXPECT_EQ(items[0].bytes, kAck100.substr(0, 6));
  EXPECT_FALSE(decoder.HasPending());
}

TEST(StreamDecoderTest, AnSohWithoutEotIsGivenUpPastTheLongestFrame) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  const std::string stream = "\x01" + std::string(StreamDecoder::kMaxDataFrame, 'x') + kAck100;
  decoder.Feed(stream, t0, items);
  EXPECT_EQ(DescribeAll(items),
            (std::vector<std::string>{"unknown " + std::to_string(StreamDecoder::kMaxDataFrame + 1),
                                      "control 60 100 ok"}));
}

// Whatever the reads look like, the same items come out.
TEST(StreamDecoderTest, EveryWayOfCuttingTheStreamGivesTheSameItems) {
  const std::string stream = "Z" + kAck100 + kData + FromHex("02 41") + kAck100WrongCheck + "Q";
  const auto whole = DescribeAll(FeedInPieces(stream, {}));
  for (std::size_t a = 1; a < stream.size(); ++a) {
    EXPECT_EQ(DescribeAll(FeedInPieces(stream, {a})), whole) << "cut at " << a;
    for (std::size_t b = a + 1; b < stream.size(); b += 3)
      EXPECT_EQ(DescribeAll(FeedInPieces(stream, {a, b})), whole) << "cuts " << a << "," << b;
  }
}

// Random streams of frames, near-frames and noise, cut at random: no byte is lost, doubled or
// moved, and the frames found do not depend on the cuts.
TEST(StreamDecoderTest, RandomStreamsLoseNoByteWhereverTheyAreCut) {
  std::mt19937 random(11);
  const std::string pieces[] = {kAck100,          kAck100WrongCheck, kData,
                                kEmptyData,       FromHex("02"),     FromHex("01"),
                                FromHex("03 04"), "noise",           ""};
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    for (int i = 0; i < 12; ++i) {
      stream += pieces[random() % std::size(pieces)];
      if (random() % 4 == 0) stream += static_cast<char>(random() % 256);
    }
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < stream.size(); ++at)
      if (random() % 5 == 0) cuts.push_back(at);
    const auto items = FeedInPieces(stream, cuts);
    std::string joined;
    for (const auto& item : items) joined += item.bytes;
    ASSERT_EQ(joined, stream) << "round " << round;
    std::vector<std::string> frames, frames_whole;
    for (const auto& item : items)
      if (item.kind != ItemKind::Unknown) frames.push_back(Describe(item));
    for (const auto& item : FeedInPieces(stream, {}))
      if (item.kind != ItemKind::Unknown) frames_whole.push_back(Describe(item));
    ASSERT_EQ(frames, frames_whole) << "round " << round;
  }
}

TEST(StreamDecoderTest, AFrameByteByByteReportsItsPauses) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  // The console's paced frame: a byte, then 1 ms, ... with one late byte (3 ms).
  TimePoint at = t0;
  for (std::size_t i = 0; i < kAck100.size(); ++i) {
    at += i == 5 ? 3ms : 1ms;
    decoder.Feed(kAck100.substr(i, 1), at, items);
  }
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, t0 + 1ms);
  EXPECT_EQ(items[0].last, at);
  std::vector<Nanos> expected(9, 1ms);
  expected[4] = 3ms;
  EXPECT_EQ(items[0].pauses, expected);
}

TEST(StreamDecoderTest, PausesBelongToTheFrameTheReadsCarried) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  // One read ends the first frame and starts the second; the second ends 5 ms later.
  decoder.Feed(kAck100.substr(0, 4), t0, items);
  decoder.Feed(kAck100.substr(4) + kData.substr(0, 3), t0 + 2ms, items);
  decoder.Feed(kData.substr(3), t0 + 7ms, items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, t0);
  EXPECT_EQ(items[0].last, t0 + 2ms);
  EXPECT_EQ(items[0].pauses, std::vector<Nanos>{2ms});
  EXPECT_EQ(items[1].first, t0 + 2ms);
  EXPECT_EQ(items[1].last, t0 + 7ms);
  EXPECT_EQ(items[1].pauses, std::vector<Nanos>{5ms});

  // A frame whole in one read has no pauses.
  items.clear();
  decoder.Feed(kAck100, t0 + 9ms, items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].pauses.empty());
  EXPECT_EQ(items[0].first, t0 + 9ms);
}

// A flood of SOH bytes (each one starts a data frame that never ends) costs the decoder no
// more work a byte than any other bytes: counted, not timed. Every byte still comes out, and
// no more than the window waits.
TEST(StreamDecoderTest, AnSohFloodIsDecodedInLinearWork) {
  const std::string flood(4 * StreamDecoder::kMaxDataFrame, '\x01');
  for (const std::size_t read : {std::size_t{1}, std::size_t{4096}}) {
    StreamDecoder decoder;
    std::vector<DecodedItem> items;
    std::size_t reported = 0;
    for (std::size_t at = 0; at < flood.size(); at += read) {
      decoder.Feed(std::string_view(flood).substr(at, read), t0, items);
      for (const auto& item : items) reported += item.bytes.size();
      items.clear();
    }
    EXPECT_EQ(reported, flood.size() - StreamDecoder::kMaxDataFrame) << "read " << read;
    decoder.Flush(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Describe(items[0]),
              "unknown " + std::to_string(StreamDecoder::kMaxDataFrame) + " incomplete");
    const ParseStats& stats = decoder.Stats();
    EXPECT_EQ(stats.bytes_in, flood.size());
    EXPECT_LE(stats.looked_at, 3 * stats.bytes_in) << "read " << read;
    EXPECT_LE(stats.moved, stats.bytes_in) << "read " << read;
  }
}

}  // namespace
