/*
 * Matches decoded frames and stray bytes against parsed "expect" commands, first one item at a
 * time and then through a pool of waiting items. Test bytes run through the real decoder and
 * expectation lines through the real command parser, so a change in either can fail these tests
 * too. The pool tests depend on order: a Take that matches removes its item, and later checks
 * count on that.
 */
#include "terminal/expectations.h"

#include <gtest/gtest.h>

#include "support/control_frames.h"
#include "support/hex_bytes.h"

namespace {

// The bytes must decode to exactly one item. EXPECT_EQ does not stop the helper, so bytes that
// give no item would still reach front() on an empty list.
ReceivedItem On(Side side, int index, const std::string& bytes) {
  const auto items = DecodeAll(bytes, TimePoint{});
  EXPECT_EQ(items.size(), 1u);
  return {items.front(), side, index};
}

// Differs from a good acknowledgement for number 100 by its check alone, so "bad-check" decides
// whether it matches.
const std::string kAck100Bad = FromHex("02 36 30 31 30 30 30 30 38 03");
const std::string kNak100 = FromHex("02 35 31 31 30 30 30 30 35 03");
const std::string kDoorOpen100 = FromHex("02 44 4F 31 30 30 30 30 3A 03");
const std::string kData = FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04");

// std::get throws when the parser refused the line, so a mistyped expectation fails its test
// instead of quietly matching nothing.
ExpectCommand Expect(std::string_view line) {
  auto parsed = ParseCommand(line);
  return std::get<Command>(parsed).expect;
}

TEST(ExpectationTest, ControlFramesMatchCodeNumberAndCheck) {
  const DecodedItem ack = On(Side::Listen, 0, kAck100).item;
  EXPECT_TRUE(ItemMatches(Expect("expect 60 100").frame, ack));
  EXPECT_TRUE(ItemMatches(Expect("expect 60").frame, ack));  // any number
  EXPECT_FALSE(ItemMatches(Expect("expect 60 101").frame, ack));
  EXPECT_FALSE(ItemMatches(Expect("expect 51 100").frame, ack));
  EXPECT_FALSE(ItemMatches(Expect("expect 60 100 bad-check").frame, ack));
  const DecodedItem bad = On(Side::Listen, 0, kAck100Bad).item;
  EXPECT_FALSE(ItemMatches(Expect("expect 60 100").frame, bad));
  EXPECT_TRUE(ItemMatches(Expect("expect 60 100 bad-check").frame, bad));
}

TEST(ExpectationTest, DataFramesAndBytes) {
  const DecodedItem data = On(Side::Connect, 0, kData).item;
  // The data must agree to its end: without the last Y the same frame no longer matches.
  EXPECT_TRUE(ItemMatches(Expect("expect data 011xFM Y").frame, data));
  EXPECT_FALSE(ItemMatches(Expect("expect data 011xFM").frame, data));
  EXPECT_FALSE(ItemMatches(Expect("expect data 011xFM Y bad-check").frame, data));
  EXPECT_FALSE(ItemMatches(Expect("expect 01").frame, data));
  const DecodedItem stray = On(Side::Connect, 0, FromHex("41 0D")).item;
  EXPECT_TRUE(ItemMatches(Expect("expect bytes 41 0D").frame, stray));
  EXPECT_FALSE(ItemMatches(Expect("expect bytes 41").frame, stray));
}

TEST(ExpectationTest, LinkSelectors) {
  EXPECT_TRUE(LinkMatches(LinkSelector{}, Side::Listen, 3));
  // A Side selector ignores its index, so 0 here still matches link 3; One compares both side and
  // index.
  EXPECT_TRUE(LinkMatches({LinkSelector::Scope::Side, Side::Listen, 0}, Side::Listen, 3));
  EXPECT_FALSE(LinkMatches({LinkSelector::Scope::Side, Side::Listen, 0}, Side::Connect, 0));
  EXPECT_TRUE(LinkMatches({LinkSelector::Scope::One, Side::Connect, 2}, Side::Connect, 2));
  EXPECT_FALSE(LinkMatches({LinkSelector::Scope::One, Side::Connect, 2}, Side::Connect, 1));
  EXPECT_TRUE(LinkMatches({LinkSelector::Scope::All, Side::Connect, 0}, Side::Listen, 9));
}

TEST(ExpectationPoolTest, EachItemMeetsOneExpectationInAnyOrder) {
  ExpectationPool pool;
  pool.Add(On(Side::Listen, 0, kAck100));
  pool.Add(On(Side::Listen, 0, kDoorOpen100));
  pool.Add(On(Side::Listen, 0, kAck100));

  // The door frame is found behind an older acknowledgement, which stays in the pool for the
  // checks below.
  auto door = pool.Take(Expect("expect DO 100"));
  ASSERT_TRUE(door);
  EXPECT_EQ(door->item.code, "DO");
  EXPECT_TRUE(pool.Take(Expect("expect 60 100")));
  EXPECT_TRUE(pool.Take(Expect("expect 60 100")));
  EXPECT_FALSE(pool.Take(Expect("expect 60 100")));  // both taken
  EXPECT_EQ(pool.Waiting(), 0u);
}

TEST(ExpectationPoolTest, LinksAreRespected) {
  ExpectationPool pool;
  pool.Add(On(Side::Connect, 0, kNak100));
  // A Take that finds nothing leaves the pool as it was, so the item is still there for connect.0.
  EXPECT_FALSE(pool.Take(Expect("expect 51 on listen")));
  EXPECT_FALSE(pool.Take(Expect("expect 51 on connect.1")));
  EXPECT_TRUE(pool.Take(Expect("expect 51 on connect.0")));
}

TEST(ExpectationPoolTest, NothingFindsAnyWaitingItemOnItsLinks) {
  ExpectationPool pool;
  // For "expect nothing" the result reads the other way round: no item means the expectation
  // holds, and an item is the one that spoiled it.
  EXPECT_FALSE(pool.Take(Expect("expect nothing")));
  pool.Add(On(Side::Connect, 0, FromHex("41")));
  EXPECT_FALSE(pool.Take(Expect("expect nothing on listen")));
  const auto spoiler = pool.Take(Expect("expect nothing"));
  ASSERT_TRUE(spoiler);
  EXPECT_EQ(spoiler->item.bytes, "A");
}

TEST(ExpectationPoolTest, TheOldestLeaveWhenThePoolIsFull) {
  ExpectationPool pool;
  pool.Add(On(Side::Connect, 0, kDoorOpen100));
  const ReceivedItem ack = On(Side::Connect, 0, kAck100);
  // With the door frame this adds kMaxWaiting + 1 items, so exactly one has to go, and it is the
  // door frame, the oldest.
  for (std::size_t i = 0; i < ExpectationPool::kMaxWaiting; ++i) pool.Add(ack);
  EXPECT_EQ(pool.Waiting(), ExpectationPool::kMaxWaiting);
  EXPECT_FALSE(pool.Take(Expect("expect DO")));
}

}  // namespace
