#include "conversation/paced_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(ClampSendDelay, KeepsTheDelayWithinZeroToOneSecond) {
  EXPECT_EQ(ClampSendDelay(1), milliseconds(1));
  EXPECT_EQ(ClampSendDelay(0), milliseconds(0));
  EXPECT_EQ(ClampSendDelay(-5), milliseconds(0));
  EXPECT_EQ(ClampSendDelay(250), milliseconds(250));
  EXPECT_EQ(ClampSendDelay(1000), milliseconds(1000));
  EXPECT_EQ(ClampSendDelay(2147483647), milliseconds(1000));
}

TEST(SendPaced, SendsEachByteInACallOfItsOwnOnSchedule) {
  const std::string frame("\x02\x36\x30\x31\x30\x30\x30\x30\x37\x03", 10);
  std::vector<std::pair<char, Clock::time_point>> sent;
  const auto start = Clock::now();
  const int result = SendPaced(
      frame, Pacing{}, [] { return true; }, [&](char b) { sent.emplace_back(b, Clock::now()); });
  const auto end = Clock::now();
  EXPECT_EQ(result, 1);
  ASSERT_EQ(sent.size(), frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(sent[i].first, frame[i]);
  // Byte i leaves no earlier than its place on the schedule: the lead pause, then one pause
  // per earlier byte; after the last byte come one more pause and the tail.
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_GE(sent[i].second - start, milliseconds(10 + i)) << "byte " << i;
  EXPECT_GE(end - start, milliseconds(10 + 10 + 10));
}

TEST(SendPaced, NotConnectedSendsNothingAfterTheLeadPause) {
  int calls = 0;
  const auto start = Clock::now();
  EXPECT_EQ(SendPaced(
                "abc", Pacing{}, [] { return false; }, [&](char) { ++calls; }),
            0);
  EXPECT_EQ(calls, 0);
  EXPECT_GE(Clock::now() - start, milliseconds(10));
}

TEST(SendPaced, TheConnectedStateIsTestedOnceBeforeTheFirstByte) {
  int tests = 0;
  std::string sent;
  EXPECT_EQ(SendPaced(
                "abcd", Pacing{.per_byte = milliseconds(0)}, [&] { return ++tests == 1; },
                [&](char b) { sent.push_back(b); }),
            1);
  EXPECT_EQ(tests, 1);
  EXPECT_EQ(sent, "abcd");
}

TEST(SendPaced, AFailingSendEndsItAtOnce) {
  std::string sent;
  EXPECT_THROW(SendPaced(
                   "abcd", Pacing{.per_byte = milliseconds(0)}, [] { return true; },
                   [&](char b) {
                     if (b == 'c') throw std::runtime_error("link down");
                     sent.push_back(b);
                   }),
               std::runtime_error);
  EXPECT_EQ(sent, "ab");
}

}  // namespace
