#include "conversation/paced_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A clock that moves only when the code under test waits or a send takes time. Waits may be
// told to overshoot (a sleep that woke late, a busy machine).
class FakeClock final : public PacingClock {
 public:
  time_point Now() override { return now; }
  void WaitUntil(time_point deadline) override {
    const auto late = overshoot.find(waits++);
    now = std::max(now, deadline) + (late == overshoot.end() ? microseconds(0) : late->second);
  }

  time_point now{};
  int waits = 0;
  std::map<int, microseconds> overshoot;  // by wait number, 0 for the lead pause
};

struct Send {
  char byte;
  Clock::time_point called;    // when send_byte was entered
  Clock::time_point returned;  // when the byte had been handed over
};

// Sends through the fake clock; each send takes `send_cost`, byte `slow_byte` `slow_cost`.
std::vector<Send> SendThrough(FakeClock& clock, std::string_view bytes, const Pacing& pacing,
                              int slow_byte = -1, microseconds slow_cost = {},
                              PacedSendTimes* times = nullptr) {
  std::vector<Send> sends;
  const int result = SendPaced(
      bytes, pacing, [] { return true; },
      [&](char b) {
        const auto called = clock.now;
        clock.now += static_cast<int>(sends.size()) == slow_byte ? slow_cost : microseconds(5);
        sends.push_back({b, called, clock.now});
      },
      clock, times);
  EXPECT_EQ(result, 1);
  return sends;
}

// The pause before byte i: from the moment byte i-1 was handed over to the call for byte i.
std::vector<Clock::duration> PausesBetween(const std::vector<Send>& sends) {
  std::vector<Clock::duration> pauses;
  for (std::size_t i = 1; i < sends.size(); ++i)
    pauses.push_back(sends[i].called - sends[i - 1].returned);
  return pauses;
}

const std::string kFrame("\x02\x36\x30\x31\x30\x30\x30\x30\x37\x03", 10);

TEST(ClampSendDelay, KeepsTheDelayWithinZeroToOneSecond) {
  EXPECT_EQ(ClampSendDelay(1), milliseconds(1));
  EXPECT_EQ(ClampSendDelay(0), milliseconds(0));
  EXPECT_EQ(ClampSendDelay(-5), milliseconds(0));
  EXPECT_EQ(ClampSendDelay(250), milliseconds(250));
  EXPECT_EQ(ClampSendDelay(1000), milliseconds(1000));
  EXPECT_EQ(ClampSendDelay(2147483647), milliseconds(1000));
}

TEST(SendPaced, SendsEachByteInACallOfItsOwnAfterTheLeadPause) {
  FakeClock clock;
  const auto start = clock.now;
  const std::vector<Send> sends = SendThrough(clock, kFrame, Pacing{});
  ASSERT_EQ(sends.size(), kFrame.size());
  for (std::size_t i = 0; i < kFrame.size(); ++i) EXPECT_EQ(sends[i].byte, kFrame[i]) << i;
  EXPECT_EQ(sends.front().called - start, milliseconds(10));
  for (const auto pause : PausesBetween(sends)) EXPECT_EQ(pause, milliseconds(1));
  // After the last byte: its pause, then the tail.
  EXPECT_EQ(clock.now - sends.back().returned, milliseconds(1 + 10));
}

// The rule a slow terminal relies on: a late byte makes the rest later, and the pause after it
// is still whole. (On a schedule fixed at the start, the pause after a late byte shrank to
// catch up.)
TEST(SendPaced, ALateByteIsFollowedByAFullPause) {
  struct Case {
    const char* what;
    int slow_byte;                          // a send that took long
    std::map<int, microseconds> overshoot;  // waits that woke late
  };
  const Case cases[] = {
      {"a send that blocked for 3 ms", 3, {}},
      {"a wait that woke 900 us late", -1, {{4, microseconds(900)}}},
      {"the lead pause woke 5 ms late", -1, {{0, milliseconds(5)}}},
      {"several late waits in a row", -1, {{2, microseconds(700)}, {3, microseconds(400)}}},
  };
  for (const Case& c : cases) {
    for (const int per_byte_ms : {0, 1, 7}) {
      SCOPED_TRACE(std::string(c.what) + ", pause " + std::to_string(per_byte_ms) + " ms");
      FakeClock clock;
      clock.overshoot = c.overshoot;
      const auto start = clock.now;
      const Pacing pacing{.per_byte = milliseconds(per_byte_ms)};
      const auto sends = SendThrough(clock, kFrame, pacing, c.slow_byte, milliseconds(3));
      ASSERT_EQ(sends.size(), kFrame.size());
      EXPECT_GE(sends.front().called - start, milliseconds(10));
      for (const auto pause : PausesBetween(sends)) EXPECT_GE(pause, milliseconds(per_byte_ms));
      EXPECT_GE(clock.now - sends.back().returned, milliseconds(per_byte_ms + 10));
    }
  }
}

TEST(SendPaced, ReportsWhenTheFirstAndLastBytesWereHandedOver) {
  FakeClock clock;
  PacedSendTimes times;
  const auto sends = SendThrough(clock, kFrame, Pacing{}, -1, {}, &times);
  EXPECT_EQ(times.bytes_sent, kFrame.size());
  EXPECT_EQ(times.first_byte, sends.front().returned);
  EXPECT_EQ(times.last_byte, sends.back().returned);
}

TEST(SendPaced, NotConnectedSendsNothingAfterTheLeadPause) {
  FakeClock clock;
  int calls = 0;
  EXPECT_EQ(SendPaced(
                "abc", Pacing{}, [] { return false; }, [&](char) { ++calls; }, clock),
            0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(clock.now - FakeClock::time_point{}, milliseconds(10));
}

TEST(SendPaced, TheConnectedStateIsTestedOnceBeforeTheFirstByte) {
  FakeClock clock;
  int tests = 0;
  std::string sent;
  EXPECT_EQ(SendPaced(
                "abcd", Pacing{.per_byte = milliseconds(0)}, [&] { return ++tests == 1; },
                [&](char b) { sent.push_back(b); }, clock),
            1);
  EXPECT_EQ(tests, 1);
  EXPECT_EQ(sent, "abcd");
}

TEST(SendPaced, AFailingSendEndsItAtOnceAndTellsHowFarItGot) {
  FakeClock clock;
  std::string sent;
  PacedSendTimes times;
  EXPECT_THROW(SendPaced(
                   "abcd", Pacing{}, [] { return true; },
                   [&](char b) {
                     if (b == 'c') throw std::runtime_error("link down");
                     sent.push_back(b);
                   },
                   clock, &times),
               std::runtime_error);
  EXPECT_EQ(sent, "ab");
  EXPECT_EQ(times.bytes_sent, 2u);
}

// The real clock: every wait ends at its deadline or later, never before, whatever the spin.
TEST(SendPaced, OnTheSteadyClockNoPauseIsShorterThanAsked) {
  std::vector<Clock::time_point> calls, returns;
  const auto start = Clock::now();
  SendPaced(
      kFrame, Pacing{}, [] { return true; },
      [&](char) {
        calls.push_back(Clock::now());
        returns.push_back(Clock::now());
      });
  const auto end = Clock::now();
  ASSERT_EQ(calls.size(), kFrame.size());
  EXPECT_GE(calls.front() - start, milliseconds(10));
  for (std::size_t i = 1; i < calls.size(); ++i)
    EXPECT_GE(calls[i] - returns[i - 1], milliseconds(1)) << "before byte " << i;
  EXPECT_GE(end - returns.back(), milliseconds(11));
}

}  // namespace
