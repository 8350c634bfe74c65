/*
 * Checks how received console replies are paired with blocks sent earlier, and the latency that
 * comes out. Each test feeds one ReplyMatcher through Sent and Received. A latency runs from the
 * sending of the block to the last byte of the reply, and nullopt means that no block was matched.
 */
#include "terminal/reply_matcher.h"

#include <gtest/gtest.h>

#include "support/control_frames.h"
#include "support/hex_bytes.h"

namespace {

using namespace std::chrono_literals;

const TimePoint t0{std::chrono::seconds(1000)};

DecodedItem Reply(const char* code, TimePoint first, TimePoint last) {
  DecodedItem item;
  item.kind = ItemKind::Control;
  item.code = code;
  item.number = "100";
  item.first = first;
  item.last = last;
  return item;
}

const std::string kBlock = FromHex("02 78 79 31 30 30 30 30 30 03");  // "xy"

TEST(ReplyMatcherTest, EachReplyOfARunCountsFromTheBlockItAnswers) {
  ReplyMatcher m;
  m.Sent(kBlock, t0);
  m.Sent(kBlock, t0 + 100ms);
  EXPECT_EQ(m.Received(Reply("60", t0 + 10ms, t0 + 20ms)), Nanos(20ms));
  EXPECT_EQ(m.Received(Reply("DO", t0 + 40ms, t0 + 50ms)), Nanos(50ms));
  EXPECT_EQ(m.Received(Reply("DC", t0 + 70ms, t0 + 80ms)), Nanos(80ms));
  // The second block's run starts with its "51".
  EXPECT_EQ(m.Received(Reply("51", t0 + 110ms, t0 + 130ms)), Nanos(30ms));
  EXPECT_EQ(m.Received(Reply("DO", t0 + 140ms, t0 + 150ms)), Nanos(50ms));
}

TEST(ReplyMatcherTest, RepeatedDoorCommandsAnswerOneBlockEach) {
  // Automatic ACK off, door open on: one "DO" per block.
  ReplyMatcher m;
  m.Sent(kBlock, t0);
  m.Sent(kBlock, t0 + 1ms);
  EXPECT_EQ(m.Received(Reply("DO", t0 + 20ms, t0 + 30ms)), Nanos(30ms));
  // The first "DO" used up the first block, so this one counts from the second: 60 - 1 = 59 ms.
  EXPECT_EQ(m.Received(Reply("DO", t0 + 50ms, t0 + 60ms)), Nanos(59ms));
  EXPECT_EQ(m.Received(Reply("DO", t0 + 80ms, t0 + 90ms)), std::nullopt);  // nothing left
}

TEST(ReplyMatcherTest, AcknowledgementsAreNotWaitedFor) {
  ReplyMatcher m;
  m.Sent(kAck100, t0);  // the console never answers a "60"
  m.Sent(kBlock, t0 + 5ms);
  // 25 - 5 = 20 ms; had the "60" sent at t0 been waited for, this would be 25 ms.
  EXPECT_EQ(m.Received(Reply("60", t0 + 20ms, t0 + 25ms)), Nanos(20ms));
}

TEST(ReplyMatcherTest, AReplyThatBeganBeforeABlockLeftDoesNotAnswerIt) {
  ReplyMatcher m;
  m.Sent(kBlock, t0 + 10ms);
  EXPECT_EQ(m.Received(Reply("DO", t0, t0 + 20ms)), std::nullopt);
  // The refused reply did not use up the block, so it can still be answered: 40 - 10 = 30 ms.
  EXPECT_EQ(m.Received(Reply("60", t0 + 30ms, t0 + 40ms)), Nanos(30ms));
}

TEST(ReplyMatcherTest, BlocksNeverAnsweredAreGivenUp) {
  ReplyMatcher m;
  m.Sent(kBlock, t0);
  m.Sent(kBlock, t0 + 20s);
  // Counted from the old block this would be 20.03 s.
  EXPECT_EQ(m.Received(Reply("60", t0 + 20s + 10ms, t0 + 20s + 30ms)), Nanos(30ms));
}

TEST(ReplyMatcherTest, OnlyControlFramesAreReplies) {
  ReplyMatcher m;
  m.Sent(kBlock, t0);
  DecodedItem data;
  data.kind = ItemKind::Data;
  data.first = data.last = t0 + 1ms;
  EXPECT_EQ(m.Received(data), std::nullopt);
  EXPECT_EQ(m.Received(Reply("60", t0 + 2ms, t0 + 3ms)), Nanos(3ms));
}

}  // namespace
