/*
 * Checks how raw bytes are split into control frames, data frames, parts of cut frames and other
 * bytes, and how the result is put into words for a log and a summary. ParseBlock takes a whole
 * block at once; FrameStream takes it in pieces, holds back an unfinished frame until more bytes
 * come, and gives it up as a part on Finish. Items are turned into short strings by Describe so
 * that whole lists can be compared. Their views into the bytes expire, so each test describes or
 * reads them while the source still holds.
 */
#include "frames/frame_parser.h"
#include "frames/frame_texts.h"

#include <gtest/gtest.h>

#include "support/control_frames.h"
#include "support/hex_bytes.h"

#include <random>
#include <string>
#include <vector>

namespace {

// The right check character is 37; this frame carries 38 and has everything else in order.
const std::string kAck100WrongCheck = FromHex("02 36 30 31 30 30 30 30 38 03");
// "00" field "0X", with the check character that is right for it.
const std::string kAck100WrongFiller = FromHex("02 36 30 31 30 30 30 58 5F 03");
// The filler is "0X", but the check character 37 is the one for "00". With 58 in place of 30 the
// sum changes by 68, so 5F is expected.
const std::string kBothWrong = FromHex("02 36 30 31 30 30 30 58 37 03");
const std::string kLifted = FromHex("02 36 30 2D 32 39 30 30 40 03");         // "60" for -29
const std::string kData = FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04");  // 011xFMY, 45F9
const std::string kDataWrongCrc = FromHex("01 30 31 31 78 46 4D 59 34 35 46 38 04");
const std::string kDataLowerCrc = FromHex("01 30 31 31 78 46 4D 59 34 35 66 39 04");  // 45f9
const std::string kDataNotHex = FromHex("01 30 31 31 78 46 4D 59 34 78 21 39 04");    // 4x!9
const std::string kEmptyData = FromHex("01 30 30 30 30 04");
const std::string kKorean = FromHex("01 B0 A1 42 34 37 38 04");  // one syllable, B478

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // Without the cast a byte such as 0xB0 would be negative where char is signed, and the index
    // would fall outside the digits.
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

// An item in a few words, written here from the item's fields (not by the parser's own texts).
std::string Describe(const FrameItem& item) {
  // Offset and length lead each text, so "@2+10" is an item of ten bytes that begins at byte 2. A
  // frame split at the wrong place therefore fails even when its fields look right.
  const std::string at =
      "@" + std::to_string(item.offset) + "+" + std::to_string(item.bytes.size()) + " ";
  switch (item.kind) {
    case FrameItemKind::Control:
      // The expected check character is one raw byte and is shown as hex, since it need not be
      // printable. For data frames the expected CRC is already text and goes in as it is.
      return at + "control " + std::string(item.code) + " " + std::string(item.number) + " " +
             std::string(item.filler) + (item.filler_ok ? "" : " (filler bad)") +
             (item.check_ok ? " ok" : " bad, want " + Hex(item.expected));
    case FrameItemKind::Data:
      return at + "data [" + std::string(item.payload) + "] " + std::string(item.crc_text) +
             (item.check_ok ? " ok" : " bad, want " + item.expected);
    case FrameItemKind::Part:
      switch (item.part) {
        case PartKind::ControlStart:
          return at + "part control start";
        case PartKind::DataStart:
          return at + "part data start";
        case PartKind::End:
          return at + "part end";
      }
      // Reached only if the part is none of the three above; it keeps such an item from being
      // described as plain bytes.
      break;
    case FrameItemKind::Bytes:
      return at + "bytes";
  }
  return "?";
}

std::vector<std::string> DescribeAll(const std::vector<FrameItem>& items) {
  std::vector<std::string> out;
  for (const FrameItem& item : items) out.push_back(Describe(item));
  return out;
}

struct BlockCase {
  const char* name;
  std::string block;
  std::vector<std::string> items;
};

// gtest prints the parameter of a failing case through this, so the name appears and not a dump of
// the object.
std::ostream& operator<<(std::ostream& os, const BlockCase& c) {
  return os << c.name;
}

class ParseBlockTest : public testing::TestWithParam<BlockCase> {};

TEST_P(ParseBlockTest, SplitsTheBlockIntoItsItems) {
  const BlockCase& c = GetParam();
  // The views in the items point into c.block, which gtest keeps for the whole test.
  const auto items = ParseBlock(c.block);
  EXPECT_EQ(DescribeAll(items), c.items);
  // The items cover the block exactly, in order: no byte dropped, doubled or moved.
  std::string joined;
  for (const FrameItem& item : items) {
    // With each offset equal to the bytes joined so far, a gap or an overlap fails at the first
    // item it touches, not only in the final comparison.
    EXPECT_EQ(item.offset, joined.size());
    joined += item.bytes;
  }
  EXPECT_EQ(joined, c.block);
}

// A start byte is no promise of a frame. In FrameInsideAStartThatFailed the first STX has 30 at
// offset 9 where 03 is needed, so its two bytes become plain bytes and the frame at offset 2 is
// still found. In DataCutAtTheEnd the SOH has no EOT yet and may still get one, so the part takes
// in all 18 bytes, a complete control frame included. EtxTooFarForAnEnd has nine bytes before its
// ETX, but the tail of a ten-byte frame that lost its STX has at most eight.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ParseBlockTest,
    testing::Values(
        BlockCase{"Empty", "", {}}, BlockCase{"Control", kAck100, {"@0+10 control 60 100 00 ok"}},
        BlockCase{"ControlLifted", kLifted, {"@0+10 control 60 -29 00 ok"}},
        BlockCase{"ControlWrongCheck", kAck100WrongCheck, {"@0+10 control 60 100 00 bad, want 37"}},
        BlockCase{
            "ControlWrongFiller", kAck100WrongFiller, {"@0+10 control 60 100 0X (filler bad) ok"}},
        BlockCase{
            "ControlBothWrong", kBothWrong, {"@0+10 control 60 100 0X (filler bad) bad, want 5F"}},
        BlockCase{"NoEtxAtOffset9", FromHex("02 41 42 43 44 45 46 47 48 49"), {"@0+10 bytes"}},
        BlockCase{"FrameInsideAStartThatFailed",
                  FromHex("02 41") + kAck100,
                  {"@0+2 bytes", "@2+10 control 60 100 00 ok"}},
        BlockCase{"Data", kData, {"@0+13 data [011xFMY] 45F9 ok"}},
        BlockCase{"DataEmptyPayload", kEmptyData, {"@0+6 data [] 0000 ok"}},
        BlockCase{"DataKorean", kKorean, {"@0+8 data [\xB0\xA1] B478 ok"}},
        BlockCase{"DataWrongCrc", kDataWrongCrc, {"@0+13 data [011xFMY] 45F8 bad, want 45F9"}},
        BlockCase{"DataLowerCaseCrc", kDataLowerCrc, {"@0+13 data [011xFMY] 45f9 bad, want 45F9"}},
        BlockCase{"DataCrcNotHex", kDataNotHex, {"@0+13 data [011xFMY] 4x!9 bad, want 45F9"}},
        BlockCase{"DataHoldsAnStx",
                  FromHex("01 02 41 30 30 30 30 04"),
                  {"@0+8 data [\x02"
                   "A] 0000 bad, want " +
                   MakeCrcText("\x02"
                               "A")}},
        BlockCase{"EotTooEarly", FromHex("01 41 04"), {"@0+3 bytes"}},
        BlockCase{"TwoFrames",
                  kAck100 + kData,
                  {"@0+10 control 60 100 00 ok", "@10+13 data [011xFMY] 45F9 ok"}},
        BlockCase{"Mixture",
                  "AB" + kAck100WrongCheck + kDataWrongCrc + "\r\n",
                  {"@0+2 bytes", "@2+10 control 60 100 00 bad, want 37",
                   "@12+13 data [011xFMY] 45F8 bad, want 45F9", "@25+2 bytes"}},
        BlockCase{"OnlyNoise", "hello", {"@0+5 bytes"}},
        BlockCase{"ControlCutAtTheEnd",
                  kData + kAck100.substr(0, 6),
                  {"@0+13 data [011xFMY] 45F9 ok", "@13+6 part control start"}},
        BlockCase{"DataCutAtTheEnd",
                  "x" + kData.substr(0, 8) + kAck100,
                  {"@0+1 bytes", "@1+18 part data start"}},
        BlockCase{"ControlEndAtTheStart",
                  kAck100.substr(6) + kAck100,
                  {"@0+4 part end", "@4+10 control 60 100 00 ok"}},
        BlockCase{"DataEndAtTheStart", kData.substr(5), {"@0+8 part end"}},
        BlockCase{"EtxTooFarForAnEnd", "123456789\x03", {"@0+10 bytes"}},
        BlockCase{"StartBeforeTheEnd", FromHex("02 30 30 37 03"), {"@0+5 part control start"}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// The log's text stays bounded: at most kLoggedTexts texts, of items that begin in the first
// kLoggedBytes, then the bytes left; from the items or from the block, the same for frames.
TEST(FrameParserTest, TheLogTextOfALargeBlockIsBounded) {
  // Each frame has its own number, so no two texts fold into one and the limit on texts is what
  // stops the log.
  std::string many;  // seventeen different frames
  std::string expected;
  for (int n = 100; n < 100 + 17; ++n) {
    const ControlFrameBytes frame = ControlFrame(kCodeAck, std::to_string(n));
    many.append(frame.begin(), frame.end());
    // Numbers beyond the limit still go into the block but not into the expected text. One
    // ten-byte frame is left over, hence the "10 more bytes" below.
    if (n < 100 + static_cast<int>(kLoggedTexts))
      expected += "60 " + std::to_string(n) + " check=ok; ";
  }
  expected += "and 10 more bytes";
  std::string text;
  AppendFramesLogText(text, many);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(FramesLogText(ParseBlock(many)), expected);

  // Equal neighbours fold into a single text with a count, so here the limit on texts is never
  // reached and the limit on bytes decides.
  std::string flood;  // one frame again and again, past kLoggedBytes
  while (flood.size() < 2 * kLoggedBytes) flood += kAck100;
  // Rounds up, because a frame that begins before the limit is counted whole even if it ends after
  // it. A limit of 95 would give (95 + 9) / 10 = 10, the frames at 0 to 90.
  const std::size_t written = (kLoggedBytes + 9) / 10;  // frames that begin within the limit
  expected = "60 100 check=ok x" + std::to_string(written) + "; and " +
             std::to_string(flood.size() - 10 * written) + " more bytes";
  // AppendFramesLogText adds to what the string holds, so the text of the case before must go
  // first.
  text.clear();
  AppendFramesLogText(text, flood);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(FramesLogText(ParseBlock(flood)), expected);

  // The limit reached at a run of bytes right before a frame: neither is written, and the
  // bytes left are said once.
  std::string mixed = kData;
  expected = "data 011xFMY crc=ok";
  // One data text and seven pairs of noise and data make 15 texts, which leaves room for just one
  // more.
  for (int n = 0; n < 7; ++n) {
    mixed += "xx" + kData;
    expected += "; 2 bytes not a frame; data 011xFMY crc=ok";
  }
  mixed += kAck100 + "yy" + kData;  // the ACK is the sixteenth text
  // What is left is "yy" and a data frame, 2 + 13 = 15 bytes.
  expected += "; 60 100 check=ok; and 15 more bytes";
  text.clear();
  AppendFramesLogText(text, mixed);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(FramesLogText(ParseBlock(mixed)), expected);

  // Bytes that are not a frame: parsed no further than the limit.
  const std::string noise(2 * kLoggedBytes, 'x');
  text.clear();
  AppendFramesLogText(text, noise);
  EXPECT_EQ(text, std::to_string(kLoggedBytes) + " bytes not a frame; and " +
                      std::to_string(kLoggedBytes) + " more bytes");
}

TEST(FrameParserTest, AnSohLooksForItsEotWithinTheWindowOnly) {
  // One byte short of the window, so that a SOH and this fill together are exactly
  // kDataFrameWindow bytes and the next byte sits at the last offset where an EOT counts.
  const std::string fill(kDataFrameWindow - 1, 'x');
  const std::string w = std::to_string(kDataFrameWindow);
  // The items' views point into the block: each block is kept while its items are read.
  // The EOT as far as it may be: a frame (with a wrong CRC text).
  const std::string farthest = "\x01" + fill + "\x04";
  // The size is checked with ASSERT because items[0] is read next. Only the kind matters, as the
  // last four fill bytes stand where the CRC text would be.
  auto items = ParseBlock(farthest);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, FrameItemKind::Data);
  // One byte further: not a frame, whatever comes after.
  const std::string too_far = "\x01" + fill + "x\x04" + kAck100;
  // SOH, fill, one more x and the EOT come to kDataFrameWindow + 2 bytes. All of them are one run
  // of plain bytes, and the control frame begins right after.
  const std::string past = std::to_string(kDataFrameWindow + 2);
  EXPECT_EQ(
      DescribeAll(ParseBlock(too_far)),
      (std::vector<std::string>{"@0+" + past + " bytes", "@" + past + "+10 control 60 100 00 ok"}));
  // No EOT, the window not used up: a frame cut at the end; used up: bytes.
  const std::string waiting = "\x01" + fill;
  EXPECT_EQ(DescribeAll(ParseBlock(waiting)),
            std::vector<std::string>{"@0+" + w + " part data start"});
  // The byte at offset kDataFrameWindow is now known and is no EOT, so waiting longer cannot
  // complete the frame.
  const std::string given_up = "\x01" + fill + "x";
  EXPECT_EQ(DescribeAll(ParseBlock(given_up)),
            std::vector<std::string>{"@0+" + std::to_string(kDataFrameWindow + 1) + " bytes"});
  // A frame amid SOH bytes that never end is still found.
  const std::string flood(kDataFrameWindow, '\x01');
  const std::string amid = flood + kAck100 + flood;
  EXPECT_EQ(DescribeAll(ParseBlock(amid)),
            (std::vector<std::string>{
                "@0+" + w + " bytes", "@" + w + "+10 control 60 100 00 ok",
                "@" + std::to_string(kDataFrameWindow + 10) + "+" + w + " part data start"}));
}

// Cuts must be in ascending order and within the bytes, since the piece length is an unsigned
// difference. The texts go into described while the views are valid; of the items returned, use
// only offsets and lengths, because the bytes behind earlier views may be gone.
std::vector<FrameItem> FeedInPieces(FrameStream& stream, const std::string& bytes,
                                    const std::vector<std::size_t>& cuts,
                                    std::vector<std::string>* described) {
  std::vector<FrameItem> items;
  std::size_t start = 0;
  auto feed = [&](std::size_t end) {
    // Feed appends to items, so the new ones start at the old size.
    const std::size_t before = items.size();
    stream.Feed(std::string_view(bytes).substr(start, end - start), items);
    // The views last until the next Feed: describe them now.
    for (std::size_t i = before; i < items.size(); ++i) described->push_back(Describe(items[i]));
    start = end;
  };
  for (std::size_t cut : cuts) feed(cut);
  // The piece after the last cut, or the whole stream when there are no cuts.
  feed(bytes.size());
  const std::size_t before = items.size();
  // Finish can add the part that was still waiting, and it has to be described too for the bytes
  // to add up.
  stream.Finish(items);
  for (std::size_t i = before; i < items.size(); ++i) described->push_back(Describe(items[i]));
  return items;
}

// Plain bytes are reported as soon as they are known not to start a frame, so one run of noise can
// come out as several items, depending on the cuts. Frames and parts do not vary that way, and
// only they are compared.
std::vector<std::string> FramesOnly(const std::vector<std::string>& described) {
  std::vector<std::string> frames;
  for (const std::string& d : described)
    if (d.find(" bytes") == std::string::npos) frames.push_back(d);
  return frames;
}

TEST(FrameStreamTest, AFrameWaitsUntilItEndsAndIsReportedAsAPartAtTheFinish) {
  FrameStream stream;
  std::vector<FrameItem> items;
  // The argument is a temporary that is gone on the next line, so reading the items there relies
  // on views into storage the stream itself keeps.
  stream.Feed("ab" + kAck100.substr(0, 4), items);
  EXPECT_EQ(DescribeAll(items), std::vector<std::string>{"@0+2 bytes"});  // reported at once
  EXPECT_EQ(stream.Pending(), 4u);
  items.clear();
  stream.Feed(kAck100.substr(4) + kData.substr(0, 3), items);
  EXPECT_EQ(DescribeAll(items), std::vector<std::string>{"@2+10 control 60 100 00 ok"});
  // Position counts from the start of the stream to the first byte not yet reported: 2 noise bytes
  // and a 10-byte frame. The 3 bytes of the data frame are pending and not included.
  EXPECT_EQ(stream.Position(), 12u);
  items.clear();
  stream.Finish(items);
  EXPECT_EQ(DescribeAll(items), std::vector<std::string>{"@12+3 part data start"});
  EXPECT_EQ(stream.Pending(), 0u);
}

// Random streams of frames, near-frames and noise, cut at random: the frames found do not
// depend on the cuts, they are those of the whole stream parsed as one block, and no byte is
// lost.
TEST(FrameStreamTest, WhereverTheStreamIsCutTheSameFramesComeOut) {
  // The fixed seed gives the same streams and cuts on each run, so the round number in a failure
  // is enough to find the case again.
  std::mt19937 random(18);
  const std::string pieces[] = {
      kAck100,       kAck100WrongCheck, kData,   kEmptyData, kDataNotHex, FromHex("02"),
      FromHex("01"), FromHex("03 04"),  "noise", ""};
  for (int round = 0; round < 300; ++round) {
    std::string bytes = kAck100;  // a start byte first: no end of a cut frame at the start
    for (int i = 0; i < 12; ++i) {
      bytes += pieces[random() % std::size(pieces)];
      // Stray bytes between the pieces make starts and ends that no listed piece has.
      if (random() % 4 == 0) bytes += static_cast<char>(random() % 256);
    }
    std::vector<std::size_t> cuts;
    // Starts at 1 and stops before the end, so no piece is empty. The cuts come out ascending, as
    // FeedInPieces needs.
    for (std::size_t at = 1; at < bytes.size(); ++at)
      if (random() % 5 == 0) cuts.push_back(at);
    FrameStream stream;
    std::vector<std::string> described;
    const auto items = FeedInPieces(stream, bytes, cuts, &described);
    // Offsets are relative to the whole stream, not to the piece fed, so they must run on without
    // a gap across cuts.
    std::uint64_t covered = 0;
    for (const FrameItem& item : items) {
      ASSERT_EQ(item.offset, covered) << "round " << round;
      covered += item.bytes.size();
    }
    // Catches bytes lost at the very end, which the offset checks in the loop cannot see.
    ASSERT_EQ(covered, bytes.size()) << "round " << round;
    ASSERT_EQ(FramesOnly(described), FramesOnly(DescribeAll(ParseBlock(bytes))))
        << "round " << round;
  }
}

// The work done is bounded by the bytes given, whatever they are and however they are cut:
// no byte is searched over again (an SOH flood once made each SOH search the whole window).
TEST(FrameStreamTest, WorkIsLinearWhateverTheBytes) {
  // Four windows long, so that a start byte that is never completed has to be given up several
  // times and not just held.
  const std::size_t size = 4 * kDataFrameWindow;
  const std::string floods[] = {std::string(size, '\x01'), std::string(size, '\x02'),
                                std::string(size, '\0'), [&] {
                                  // Mixes starts that fail with frames that succeed. Whole pieces
                                  // are appended, so the string can end up longer than size, and
                                  // the loops below go by its real length.
                                  std::string s;
                                  while (s.size() < size) s += "\x01\x02\x01" + kAck100 + "\x04";
                                  return s;
                                }()};
  for (const std::string& flood : floods) {
    // One byte per read is the hardest case for a stream that searches its waiting bytes again on
    // each Feed; the largest read brings nearly everything at once.
    for (const std::size_t read : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, size}) {
      FrameStream stream;
      std::vector<FrameItem> items;
      for (std::size_t at = 0; at < flood.size(); at += read) {
        items.clear();
        stream.Feed(std::string_view(flood).substr(at, read), items);
      }
      const ParseStats& stats = stream.Stats();
      EXPECT_EQ(stats.bytes_in, flood.size());
      // The bound is a small constant per byte. Searching a full window anew for each SOH would
      // cost about kDataFrameWindow looks per byte and break it at once.
      EXPECT_LE(stats.looked_at, 4 * stats.bytes_in) << "read " << read;
      // Shifting the waiting bytes to the front on each Feed would exceed this when reads are one
      // byte long.
      EXPECT_LE(stats.moved, stats.bytes_in) << "read " << read;
      // A lone SOH with no EOT may hold back as many bytes as the window; one byte more and it is
      // given up, so memory stays bounded.
      EXPECT_LE(stream.Pending(), kDataFrameWindow);
    }
    ParseStats stats;
    ParseBlock(flood, &stats);
    EXPECT_LE(stats.looked_at, 4 * stats.bytes_in);
  }
}

struct TextCase {
  const char* name;
  std::string block;
  std::string log;
  std::string last_frame;
  std::string check;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) {
  return os << c.name;
}

class FrameTextsTest : public testing::TestWithParam<TextCase> {};

// The log text names the items in order, while the summary is about one frame only. In
// ControlAndData the first frame is bad, yet check is "ok" because the last frame is good.
TEST_P(FrameTextsTest, LogTextAndSummary) {
  const TextCase& c = GetParam();
  const auto items = ParseBlock(c.block);
  EXPECT_EQ(FramesLogText(items), c.log);
  const FrameSummary summary = SummarizeFrames(items);
  EXPECT_EQ(summary.last_frame, c.last_frame);
  EXPECT_EQ(summary.check, c.check);
}

// Two-byte characters sit across the limit on purpose. 30 x and two syllables are 32 characters
// but 34 bytes; a cut by bytes would lose the second syllable.
const std::string kLongPayload = std::string(30, 'x') + "\xB0\xA1\xB0\xA1" + "yz";

// Noise after a frame does not replace it in the summary, but a block with no frame is summed up
// by its noise or its part. When both checks fail, the check character is named before the filler.
// Only neighbouring repeats share a text, so the ACK after the two data frames is written again
// without a count. A tab in the payload stays raw in the log and becomes \x09 in the summary.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameTextsTest,
    testing::Values(
        TextCase{"Empty", "", "", "empty block", "bad: empty block"},
        TextCase{"ControlAndData",
                 [] {
                   const ControlFrameBytes frame = ControlFrame("AB", "100");
                   std::string bytes(frame.begin(), frame.end());
                   // Flipping one bit makes the check character wrong for certain: 41^42^31 is 32,
                   // and the frame now carries 33.
                   bytes[kCheckOffset] ^= 1;
                   return bytes;
                 }() +
                     kData,
                 "AB 100 check=bad; data 011xFMY crc=ok", "data 011xFMY", "ok"},
        TextCase{"WrongCheck", kAck100WrongCheck, "60 100 check=bad", "60 100",
                 "bad check character 38, expected 37"},
        TextCase{"WrongFiller", kAck100WrongFiller, "60 100 filler=0X check=ok", "60 100",
                 "bad \"00\" field 0X"},
        TextCase{"BothWrong", kBothWrong, "60 100 filler=0X check=bad", "60 100",
                 "bad check character 37, expected 5F; bad \"00\" field 0X"},
        TextCase{"WrongCrc", kDataWrongCrc, "data 011xFMY crc=bad", "data 011xFMY",
                 "bad CRC text 45F8, expected 45F9"},
        TextCase{"CrcNotHex", kDataNotHex, "data 011xFMY crc=bad", "data 011xFMY",
                 "bad CRC text 4x!9 (not hex), expected 45F9"},
        TextCase{"LongPayloadCutAfter32Characters", DataFrame(kLongPayload),
                 "data " + std::string(30, 'x') + "\xB0\xA1\xB0\xA1... crc=ok",
                 "data " + std::string(30, 'x') + "\xB0\xA1\xB0\xA1...", "ok"},
        TextCase{"PayloadControlBytes", DataFrame("a\tb"), "data a\tb crc=ok", "data a\\x09b",
                 "ok"},
        TextCase{"FrameThenNoise", kAck100 + "\r\n", "60 100 check=ok; 2 bytes not a frame",
                 "60 100", "ok"},
        TextCase{"RepeatsWrittenOnce", kAck100 + kAck100 + kAck100 + kData + kData + kAck100,
                 "60 100 check=ok x3; data 011xFMY crc=ok x2; 60 100 check=ok", "60 100", "ok"},
        TextCase{"NoiseOnly", "abc", "3 bytes not a frame", "3 bytes not a frame",
                 "bad: not a frame"},
        TextCase{"OneByte", "a", "1 byte not a frame", "1 byte not a frame", "bad: not a frame"},
        TextCase{"ControlCut", kAck100.substr(0, 6), "control frame cut after 6 of 10 bytes",
                 "part of a control frame (6 of 10 bytes)", "bad: cut at the end of the block"},
        TextCase{"DataCut", kData.substr(0, 1), "data frame cut after 1 byte",
                 "part of a data frame (1 byte)", "bad: cut at the end of the block"},
        TextCase{"EndOfAFrame", kAck100.substr(6), "end of a cut frame, 4 bytes",
                 "end of a frame (4 bytes)", "bad: cut at the start of the block"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
