/*
 * Drives the bookkeeping of terminal links by hand and reads back the rows it keeps. A socket
 * object is the key for opening, feeding and closing a link, while a row is looked up by a number
 * given in order of opening, starting at 1. The first half feeds rows of byte blocks through one
 * link and compares the last frame, its verdict and the error count. The second half sets the time
 * itself and follows rows through opening, traffic, closing and removal. The last test covers the
 * wording of close reasons.
 */
#include "conversation/terminal_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/control_frame.h"
#include "frames/data_frame.h"

namespace {

// Copies the frame through its iterators, so the string has exactly the frame's bytes and can be
// joined, cut or damaged by the tests.
std::string Control(std::string_view code, std::string_view number) {
  const ControlFrameBytes bytes = ControlFrame(code, number);
  return std::string(bytes.begin(), bytes.end());
}

// The same frame with its check character one off.
std::string WithBadCheck(std::string frame) {
  // Index 8 is the next to last of a control frame's ten bytes. Flipping the lowest bit always
  // gives a different character, for example '7' (0x37) becomes '6' (0x36), and leaves the length
  // and the other bytes alone.
  frame[8] = static_cast<char>(frame[8] ^ 0x01);
  return frame;
}

// ---- The frames of a link, block by block ------------------------------------------------

struct FramesRow {
  // Becomes part of the test's name, so it must be unique among the rows and use only letters,
  // digits and underscores.
  const char* name;
  // Each element is one call of Received, so where a frame is split between elements is part of
  // the case.
  std::vector<std::string> blocks;
  // After the last block: the row's texts ("" when no block finished anything; a verdict that
  // is "bad" is checked up to its length) and its check errors.
  std::string last_frame;
  std::string check;
  // The total over all blocks, unlike the verdict, which belongs to the last finished frame: a bad
  // frame followed by a good one gives "ok" and 1.
  std::uint64_t bad;
};

class LinkFrames : public ::testing::TestWithParam<FramesRow> {};

TEST_P(LinkFrames, DescribeTheLastFrameAndCountTheDamagedOnes) {
  const FramesRow& param = GetParam();
  TClientSocket key;
  TerminalLinks links;
  links.Opened(key.Socket(), LinkSide::Server, "127.0.0.1:40000");
  for (const std::string& block : param.blocks) links.Received(key.Socket(), block);
  // The table is fresh, so its first link has number 1.
  const TerminalRow& row = *links.Find(1);
  const FrameSummary& texts = TerminalLinks::TextsOf(row);
  EXPECT_EQ(texts.last_frame, param.last_frame);
  if (param.check.starts_with("bad"))
    EXPECT_TRUE(texts.check.starts_with(param.check)) << texts.check;
  else
    EXPECT_EQ(texts.check, param.check);
  EXPECT_EQ(row.check_errors, param.bad);
  // Blocks are counted as they arrive, not by frame: a frame split over three blocks counts as 3.
  EXPECT_EQ(row.blocks_in, param.blocks.size());
}

// This and the next frame carry the same number but different codes, so the last frame's text
// tells which of the two was read last.
const std::string kAck = Control("60", "100");
const std::string kHello = Control("xy", "100");
// Eight characters more than the 32 of a payload that are shown, so the text has to be cut.
const std::string kLong(40, 'A');

// The literals break after "\x01" because a hex escape takes in every hex digit that follows, and
// the payload starts with digits.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LinkFrames,
    ::testing::Values(
        FramesRow{"control_frame", {kHello}, "xy 100", "ok", 0},
        FramesRow{
            "wrong_check_character", {WithBadCheck(kHello)}, "xy 100", "bad check character", 1},
        FramesRow{"data_frame", {DataFrame("011xFMY")}, "data 011xFMY", "ok", 0},
        FramesRow{"data_frame_with_a_wrong_crc",
                  {"\x01"
                   "011xFMY45F8\x04"},
                  "data 011xFMY",
                  "bad CRC text 45F8, expected 45F9",
                  1},
        FramesRow{"payload_cut_after_32_characters",
                  {DataFrame(kLong)},
                  "data " + std::string(32, 'A') + "...",
                  "ok",
                  0},
        FramesRow{"bytes_not_a_frame", {"abc"}, "3 bytes not a frame", "bad: not a frame", 1},
        FramesRow{
            "frame_split_over_two_blocks", {kAck.substr(0, 4), kAck.substr(4)}, "60 100", "ok", 0},
        FramesRow{"data_frame_split_over_three_blocks",
                  {"\x01"
                   "011",
                   "xFMY4", "5F9\x04"},
                  "data 011xFMY",
                  "ok",
                  0},
        FramesRow{"two_frames_in_one_block", {kHello + kAck}, "60 100", "ok", 0},
        FramesRow{"a_bad_frame_then_a_good_one_in_one_block",
                  {WithBadCheck(kHello) + kAck},
                  "60 100",
                  "ok",
                  1},
        FramesRow{"stray_bytes_before_a_frame", {"zz" + kAck}, "60 100", "ok", 1},
        FramesRow{"the_verdict_stays_until_a_block_finishes_a_frame",
                  {WithBadCheck(kHello), kAck.substr(0, 6)},
                  "xy 100",
                  "bad check character",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The rows --------------------------------------------------------------------------

class TerminalLinksTest : public ::testing::Test {
 protected:
  // Sockets that never connect serve as the links' keys; the links only ask them for their
  // bytes out and why they closed (nothing, for these: closed as by this side).
  TClientSocket first, second;
  // Milliseconds, moved only by the tests, so times can be compared exactly. Declared before the
  // links, whose clock reads it.
  std::int64_t now = 1'700'000'000'000;
  TerminalLinks links{[this] { return now; }};

  // For rows that should exist; tests that expect a row to be gone call Find themselves.
  const TerminalRow& RowOf(std::uint64_t id) {
    const TerminalRow* row = links.Find(id);
    EXPECT_NE(row, nullptr);
    return *row;
  }
};

TEST_F(TerminalLinksTest, CountsEachLinksBlocksBytesAndFramesWithTheirTimes) {
  links.Opened(first.Socket(), LinkSide::Server, "127.0.0.1:40001");
  now += 1000;
  links.Opened(second.Socket(), LinkSide::Client, "127.0.0.1:5000");
  now += 500;
  links.Received(first.Socket(), kHello);
  now += 250;
  links.Received(first.Socket(), WithBadCheck(kAck));

  const TerminalRow& a = RowOf(1);
  EXPECT_EQ(a.side, LinkSide::Server);
  EXPECT_EQ(a.terminal, "127.0.0.1:40001");
  EXPECT_EQ(a.connected_ms, 1'700'000'000'000);
  EXPECT_EQ(a.blocks_in, 2u);
  // Two frames of ten bytes; the damaged one counts in full.
  EXPECT_EQ(a.bytes_in, 20u);
  // The time of the latest block: 1000 + 500 + 250 ms after the start.
  EXPECT_EQ(a.last_seen_ms, 1'700'000'001'750);
  EXPECT_EQ(TerminalLinks::TextsOf(a).last_frame, "60 100");
  EXPECT_TRUE(TerminalLinks::TextsOf(a).check.starts_with("bad"))
      << TerminalLinks::TextsOf(a).check;
  EXPECT_EQ(a.check_errors, 1u);
  EXPECT_EQ(a.state, "open");

  const TerminalRow& b = RowOf(2);
  EXPECT_EQ(b.side, LinkSide::Client);
  EXPECT_EQ(b.connected_ms, 1'700'000'001'000);
  EXPECT_EQ(b.blocks_in, 0u);
  // -1 stands for a link that has received nothing yet.
  EXPECT_EQ(b.last_seen_ms, -1);
  EXPECT_EQ(TerminalLinks::TextsOf(b).last_frame, "");
}

TEST_F(TerminalLinksTest, AClosedRowStaysMarkedUntilClearClosed) {
  links.Opened(first.Socket(), LinkSide::Server, "127.0.0.1:40001");
  links.Opened(second.Socket(), LinkSide::Server, "127.0.0.1:40002");
  links.Closed(first.Socket());
  links.Received(first.Socket(), kAck);  // no longer open: not counted
  EXPECT_EQ(RowOf(1).state, "closed: by the operator");
  EXPECT_EQ(RowOf(1).blocks_in, 0u);
  // The closed row can still be found by number, but no longer leads to a socket.
  EXPECT_EQ(links.SocketOf(1), nullptr);
  EXPECT_EQ(links.SocketOf(2), second.Socket());

  // The same socket opening again is a new row.
  links.Opened(first.Socket(), LinkSide::Server, "127.0.0.1:40003");
  EXPECT_EQ(links.SocketOf(3), first.Socket());
  EXPECT_EQ(links.RowCount(), 3u);

  links.ClearClosed();
  EXPECT_EQ(links.Find(1), nullptr);
  EXPECT_NE(links.Find(2), nullptr);
  EXPECT_NE(links.Find(3), nullptr);
}

// With a limit of N, N + 2 links are opened and closed in turn, leaving closed rows 3 to N + 2.
// The open link then gets number N + 3 and does not count towards the limit, hence N + 1 rows.
TEST_F(TerminalLinksTest, KeepsAtMostTheNewestClosedRows) {
  for (std::size_t i = 0; i < TerminalLinks::kMaxClosedRows + 2; ++i) {
    links.Opened(first.Socket(), LinkSide::Server, "127.0.0.1:" + std::to_string(i));
    links.Closed(first.Socket());
  }
  links.Opened(second.Socket(), LinkSide::Server, "127.0.0.1:1");
  EXPECT_EQ(links.RowCount(), TerminalLinks::kMaxClosedRows + 1);
  EXPECT_EQ(links.Find(1), nullptr);  // the oldest two left first
  EXPECT_EQ(links.Find(2), nullptr);
  EXPECT_NE(links.Find(3), nullptr);
  EXPECT_NE(links.Find(TerminalLinks::kMaxClosedRows + 3), nullptr);  // the open one stays
}

TEST_F(TerminalLinksTest, OfAFloodsBlockTheEndsAreWalkedAndTheNextBlockFinishesItsLastFrame) {
  links.Opened(first.Socket(), LinkSide::Server, "127.0.0.1:40001");
  // A bad frame at the start, good frames after it, stray bytes in the middle (not walked),
  // and a frame cut at the end.
  std::string block = WithBadCheck(kHello);
  while (block.size() < TerminalLinks::kWalkedWhole) block += kAck;
  // If walked, these would add a check error, as stray bytes before a frame do.
  block += std::string(1000, 'z');
  while (block.size() < 2 * TerminalLinks::kWalkedWhole) block += kHello;
  block += kAck.substr(0, 3);
  links.Received(first.Socket(), block);
  EXPECT_EQ(RowOf(1).check_errors, 1u);  // the bad frame; the middle was not walked
  // The end of the block holds the "xy" frames and the start the "60" ones, so this text shows
  // that the end was walked too.
  EXPECT_EQ(TerminalLinks::TextsOf(RowOf(1)).last_frame, "xy 100");
  links.Received(first.Socket(), kAck.substr(3));
  EXPECT_EQ(TerminalLinks::TextsOf(RowOf(1)).last_frame, "60 100");
  EXPECT_EQ(TerminalLinks::TextsOf(RowOf(1)).check, "ok");
  EXPECT_EQ(RowOf(1).check_errors, 1u);
  // Bytes that were not walked still count; the 7 are the rest of the cut frame.
  EXPECT_EQ(RowOf(1).bytes_in, block.size() + 7);
}

// The error number shows up in the text only for Failed; 104 and 110 leave no trace in theirs.
TEST(ClosedStateText, NamesWhyALinkClosed) {
  EXPECT_EQ(ClosedStateText(CloseReason::EndOfStream, 0), "closed: by the terminal");
  EXPECT_EQ(ClosedStateText(CloseReason::Reset, 104), "closed: reset");
  EXPECT_EQ(ClosedStateText(CloseReason::TimedOut, 110), "closed: keepalive timeout");
  EXPECT_EQ(ClosedStateText(CloseReason::Local, 0), "closed: by the operator");
  // The system's wording differs between platforms, so the expected text is built from the same
  // call.
  EXPECT_EQ(ClosedStateText(CloseReason::Failed, 32), "closed: error 32 (" + OsErrorText(32) + ")");
}

}  // namespace
