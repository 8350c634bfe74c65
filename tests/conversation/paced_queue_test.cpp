#include "conversation/paced_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_pacing.h"

namespace {

using namespace pacing_test;

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Ended {
  std::string bytes;
  PacedOutcome outcome;
  Clock::time_point at;
};

class PacedQueueTest : public ::testing::Test {
 protected:
  PacedQueueTest()
      : queue(link, clock, [this](const PacedFrame& frame, const PacedOutcome& outcome) {
          ended.push_back({frame.bytes, outcome, clock.now});
        }) {}

  PacedFrame Frame(std::string bytes, std::uint64_t chain = 0, int pause_ms = 1) {
    PacedFrame frame;
    frame.bytes = std::move(bytes);
    frame.pacing.per_byte = milliseconds(pause_ms);
    frame.cause.chain = chain == 0 ? queue.NewChain() : chain;
    return frame;
  }

  // Runs the queue until nothing waits; every wake-up comes `late` after the moment asked for
  // (wake-up n by late_at[n] instead, when given).
  void RunToEnd(microseconds late = {}, const std::map<int, microseconds>& late_at = {}) {
    int wake = 0;
    while (const auto next = queue.Run()) {
      ASSERT_GE(*next, clock.now - microseconds(5)) << "asked to wake in the past";
      const auto it = late_at.find(wake++);
      clock.now = std::max(clock.now, *next) + (it == late_at.end() ? late : it->second);
      ASSERT_LT(wake, 100000);
    }
  }

  std::vector<PacedResult> Results() const {
    std::vector<PacedResult> results;
    for (const Ended& e : ended) results.push_back(e.outcome.result);
    return results;
  }

  std::string Sent() const {
    std::string bytes;
    for (const Send& s : link.sends) bytes += s.byte;
    return bytes;
  }

  FakeClock clock;
  FakeLink link{clock};
  std::vector<Ended> ended;
  PacedQueue queue;
};

const std::string kAck("\x02\x36\x30\x31\x30\x30\x30\x30\x37\x03", 10);
const std::string kDoorOpen("\x02\x44\x4F\x31\x30\x30\x30\x30\x3A\x03", 10);
const std::string kDoorClose("\x02\x44\x43\x31\x30\x30\x30\x30\x36\x03", 10);

TEST_F(PacedQueueTest, FramesLeaveInOrderOneByteASendWithEveryPauseBetweenThem) {
  const auto start = clock.now;
  ASSERT_TRUE(queue.Add(Frame(kAck)));
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen)));
  ASSERT_TRUE(queue.Add(Frame(kDoorClose)));
  EXPECT_TRUE(link.sends.empty());  // nothing leaves from inside Add
  RunToEnd();
  EXPECT_EQ(Sent(), kAck + kDoorOpen + kDoorClose);
  EXPECT_EQ(Results(), (std::vector<PacedResult>(3, PacedResult::Sent)));
  EXPECT_EQ(link.tests, 3 + 3);  // once when queued, once before each frame's first byte
  // The lead pause, a pause after each byte, the tail; the next frame's lead after the tail.
  EXPECT_EQ(link.sends[0].called - start, milliseconds(10));
  for (std::size_t i = 1; i < link.sends.size(); ++i) {
    const auto pause = link.sends[i].called - link.sends[i - 1].returned;
    EXPECT_EQ(pause, i % 10 == 0 ? milliseconds(1 + 10 + 10) : milliseconds(1)) << i;
  }
  // Each frame ends once its tail has passed, in order.
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(ended[f].bytes, std::vector<std::string>({kAck, kDoorOpen, kDoorClose})[f]);
    EXPECT_EQ(ended[f].at - link.sends[10 * f + 9].returned, milliseconds(1 + 10)) << f;
    EXPECT_EQ(ended[f].outcome.times.bytes_sent, 10u);
    EXPECT_EQ(ended[f].outcome.times.first_byte, link.sends[10 * f].returned);
    EXPECT_EQ(ended[f].outcome.times.last_byte, link.sends[10 * f + 9].returned);
  }
  EXPECT_TRUE(queue.Idle());
  EXPECT_EQ(queue.Count(PacedResult::Sent), 3u);
}

// A slow terminal relies on every pause: a wake-up that comes late makes the rest later and
// never shortens a pause, within a frame or between frames.
TEST_F(PacedQueueTest, ALateWakeUpNeverShortensAPause) {
  struct Row {
    const char* what;
    microseconds late;
    std::map<int, microseconds> late_at;
  };
  const Row rows[] = {
      {"every wake-up 150 us late", microseconds(150), {}},
      {"the lead woke 5 ms late", {}, {{0, milliseconds(5)}}},
      {"one byte 900 us late", {}, {{4, microseconds(900)}}},
      {"a tail woke 3 ms late", {}, {{10, milliseconds(3)}}},
      {"several in a row", {}, {{2, microseconds(700)}, {3, microseconds(400)}, {11, {}}}},
  };
  for (const Row& row : rows) {
    for (const int pause_ms : {0, 1, 7}) {
      SCOPED_TRACE(std::string(row.what) + ", pause " + std::to_string(pause_ms) + " ms");
      FakeClock clock;
      FakeLink link(clock);
      PacedQueue queue(link, clock);
      for (const std::string& bytes : {kAck, kDoorOpen}) {
        PacedFrame frame;
        frame.bytes = bytes;
        frame.pacing.per_byte = milliseconds(pause_ms);
        ASSERT_TRUE(queue.Add(std::move(frame)));
      }
      const auto start = clock.now;
      int wake = 0;
      while (const auto next = queue.Run()) {
        const auto it = row.late_at.find(wake++);
        clock.now = std::max(clock.now, *next) + (it == row.late_at.end() ? row.late : it->second);
      }
      ASSERT_EQ(link.sends.size(), 20u);
      EXPECT_GE(link.sends[0].called - start, milliseconds(10));
      for (std::size_t i = 1; i < link.sends.size(); ++i) {
        const auto least = i == 10 ? milliseconds(pause_ms + 10 + 10) : milliseconds(pause_ms);
        EXPECT_GE(link.sends[i].called - link.sends[i - 1].returned, least) << i;
      }
    }
  }
}

TEST_F(PacedQueueTest, AFrameQueuedDuringATailWaitsForItThenItsOwnLead) {
  ASSERT_TRUE(queue.Add(Frame(kAck)));
  // Run until the first frame is in its tail: its last byte left at 10 + 9 ms.
  while (link.sends.size() < 10) clock.now = *queue.Run();
  const auto last = link.sends.back().returned;
  clock.now = last + milliseconds(5);  // 5 ms into the 11 ms after the last byte
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen)));
  RunToEnd();
  ASSERT_EQ(link.sends.size(), 20u);
  EXPECT_EQ(link.sends[10].called - last, milliseconds(1 + 10 + 10));

  // A frame queued long after the last tail ended waits only its own lead.
  const auto later = clock.now + milliseconds(500);
  clock.now = later;
  ASSERT_TRUE(queue.Add(Frame(kDoorClose)));
  RunToEnd();
  EXPECT_EQ(link.sends[20].called - later, milliseconds(10));
}

// While the link is down nothing waits: the pauses exist only around bytes on the wire.
TEST_F(PacedQueueTest, AFrameForALinkThatIsDownIsDroppedAtOnce) {
  link.connected = false;
  const auto start = clock.now;
  EXPECT_FALSE(queue.Add(Frame(kAck)));
  EXPECT_FALSE(queue.Add(Frame(kDoorOpen)));
  ASSERT_EQ(Results(), (std::vector<PacedResult>(2, PacedResult::NotConnected)));
  EXPECT_EQ(ended[0].at, start);  // reported from inside Add, no time spent
  EXPECT_EQ(ended[0].outcome.times.bytes_sent, 0u);
  EXPECT_FALSE(queue.NextDue().has_value());
  EXPECT_FALSE(queue.Run().has_value());
  EXPECT_EQ(clock.now, start);
  EXPECT_EQ(link.calls, 0);
}

// The connected state is tested once, before a frame's first byte: a link that went down in
// the lead pause sends nothing, and the next frame's lead is not held back by pauses owed to
// bytes that never left.
TEST_F(PacedQueueTest, ALinkDownWhenTheLeadEndsSendsNothingAndOwesNoPause) {
  ASSERT_TRUE(queue.Add(Frame(kAck)));
  clock.now = *queue.Run();
  link.connected = false;
  const auto tested = clock.now;
  EXPECT_EQ(queue.Run(), std::nullopt);
  ASSERT_EQ(Results(), std::vector<PacedResult>{PacedResult::NotConnected});
  EXPECT_EQ(link.calls, 0);
  link.connected = true;
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen)));
  EXPECT_EQ(queue.NextDue(), tested + milliseconds(10));
}

struct ChainRow {
  const char* name;
  int throw_at;  // the send call that fails (10 bytes a frame)
  bool by_exception;
  std::vector<PacedResult> results;  // ACK, DO, DC of the block, then the next block's ACK
  std::string sent;
};

void PrintTo(const ChainRow& row, std::ostream* os) {
  *os << row.name;
}

class PacedQueueChains : public PacedQueueTest, public ::testing::WithParamInterface<ChainRow> {};

// A block's ACK, DO and DC form a chain: the frame that fails ends it; the next block's chain
// goes on.
TEST_P(PacedQueueChains, AFailedFrameEndsTheRestOfItsChainOnly) {
  const ChainRow& row = GetParam();
  (row.by_exception ? link.throw_at : link.gone_at) = row.throw_at;
  const std::uint64_t block = queue.NewChain();
  ASSERT_TRUE(queue.Add(Frame(kAck, block)));
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen, block)));
  ASSERT_TRUE(queue.Add(Frame(kDoorClose, block)));
  ASSERT_TRUE(queue.Add(Frame(kAck)));  // the next block
  RunToEnd();
  EXPECT_EQ(Results(), row.results);
  EXPECT_EQ(Sent(), row.sent);
  const Ended& failed = ended[row.throw_at / 10];
  EXPECT_EQ(failed.outcome.times.bytes_sent, static_cast<std::size_t>(row.throw_at % 10));
  EXPECT_EQ(failed.outcome.failure != nullptr, row.by_exception);
  EXPECT_EQ(failed.outcome.link_failed, row.by_exception);
  // A frame of the ended chain queued later is not sent either.
  EXPECT_FALSE(queue.Add(Frame(kDoorClose, block)));
  EXPECT_EQ(ended.back().outcome.result, PacedResult::ChainEnded);
}

using R = PacedResult;
INSTANTIATE_TEST_SUITE_P(
    Rows, PacedQueueChains,
    ::testing::Values(ChainRow{"Ack_fails_at_its_fourth_byte",
                               3,
                               true,
                               {R::Failed, R::ChainEnded, R::ChainEnded, R::Sent},
                               kAck.substr(0, 3) + kAck},
                      ChainRow{"Ack_fails_at_its_first_byte",
                               0,
                               true,
                               {R::Failed, R::ChainEnded, R::ChainEnded, R::Sent},
                               kAck},
                      ChainRow{"Door_open_fails",
                               15,
                               true,
                               {R::Sent, R::Failed, R::ChainEnded, R::Sent},
                               kAck + kDoorOpen.substr(0, 5) + kAck},
                      ChainRow{"Door_close_fails",
                               29,
                               true,
                               {R::Sent, R::Sent, R::Failed, R::Sent},
                               kAck + kDoorOpen + kDoorClose.substr(0, 9) + kAck},
                      ChainRow{"The_link_is_gone_part_way",
                               6,
                               false,
                               {R::Failed, R::ChainEnded, R::ChainEnded, R::Sent},
                               kAck.substr(0, 6) + kAck}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundRow {
  const char* name;
  int pause_ms;
  int fit;  // frames queued at once before one is refused
};

class PacedQueueBound : public PacedQueueTest, public ::testing::WithParamInterface<BoundRow> {};

// A frame that would wait more than kMaxWait behind the others is refused, and with it the
// rest of its chain; the bound is time, so slower pacing lets fewer frames wait.
TEST_P(PacedQueueBound, AFrameThatWouldWaitTooLongIsRefusedAndCounted) {
  const BoundRow& row = GetParam();
  for (int i = 0; i < row.fit; ++i) ASSERT_TRUE(queue.Add(Frame(kAck, 0, row.pause_ms))) << i;
  EXPECT_TRUE(ended.empty());
  const std::uint64_t block = queue.NewChain();
  EXPECT_FALSE(queue.Add(Frame(kAck, block, row.pause_ms)));
  EXPECT_FALSE(queue.Add(Frame(kDoorOpen, block, row.pause_ms)));
  EXPECT_EQ(Results(), (std::vector<PacedResult>{PacedResult::QueueFull, PacedResult::ChainEnded}));
  EXPECT_EQ(queue.Count(PacedResult::QueueFull), 1u);
  EXPECT_EQ(queue.Waiting(), static_cast<std::size_t>(row.fit));
  // Once the queue has moved on by one frame, there is room for one more.
  ended.clear();
  while (queue.Count(PacedResult::Sent) == 0) clock.now = *queue.Run();
  EXPECT_TRUE(queue.Add(Frame(kAck, 0, row.pause_ms)));
  EXPECT_FALSE(queue.Add(Frame(kAck, 0, row.pause_ms)));
}

INSTANTIATE_TEST_SUITE_P(Rows, PacedQueueBound,
                         ::testing::Values(BoundRow{"Default_pacing_30ms_a_frame", 1, 2001},
                                           BoundRow{"No_pause_20ms_a_frame", 0, 3001},
                                           BoundRow{"One_second_pauses", 1000, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused frames are blamed on what holds the queue: a rule's delayed frame, or the frames as
// built when they alone fill it.
TEST_F(PacedQueueTest, TheRuleWhoseFramesHoldTheQueueIsNamed) {
  PacedFrame twice = Frame(kAck + kAck);
  twice.fault = "twice";
  twice.fault_time = milliseconds(10);
  ASSERT_TRUE(queue.Add(std::move(twice)));
  PacedFrame delayed = Frame(kAck);
  delayed.pacing.lead += std::chrono::seconds(60);
  delayed.fault = "delay 60s";
  delayed.fault_time = std::chrono::seconds(60);
  ASSERT_TRUE(queue.Add(std::move(delayed)));
  EXPECT_FALSE(queue.Add(Frame(kAck)));
  EXPECT_EQ(queue.RuleHoldingTheQueue(), "delay 60s");
  // Once the delayed frame is on its way, what is left of its delay is the rule's.
  for (auto next = queue.Run(); queue.Count(PacedResult::Sent) == 0; next = queue.Run())
    clock.now = *next;
  ASSERT_EQ(queue.Waiting(), 1u);
  EXPECT_FALSE(queue.Add(Frame(kAck)));
  EXPECT_EQ(queue.RuleHoldingTheQueue(), "delay 60s");
}

// Ten-second frames fill the minute whether or not a rule added 50 ms to one of them.
TEST_F(PacedQueueTest, FramesAsBuiltThatFillTheQueueNameNoRule) {
  EXPECT_EQ(queue.RuleHoldingTheQueue(), "");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Add(Frame(kAck, 0, 1000))) << i;
  PacedFrame delayed = Frame(kAck, 0, 1000);
  delayed.pacing.lead += milliseconds(50);
  delayed.fault = "delay 50ms";
  delayed.fault_time = milliseconds(50);
  ASSERT_TRUE(queue.Add(std::move(delayed)));
  EXPECT_FALSE(queue.Add(Frame(kAck, 0, 1000)));
  EXPECT_EQ(queue.RuleHoldingTheQueue(), "");
}

TEST_F(PacedQueueTest, AbandonEndsEveryFrameInOrderAndCutsTheOneOnTheWay) {
  ASSERT_TRUE(queue.Add(Frame(kAck)));
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen)));
  ASSERT_TRUE(queue.Add(Frame(kDoorClose)));
  while (link.sends.size() < 14) clock.now = *queue.Run();  // 4 bytes into the second frame
  queue.Abandon("not connected");
  EXPECT_EQ(Results(), (std::vector<PacedResult>{PacedResult::Sent, PacedResult::Abandoned,
                                                 PacedResult::Abandoned}));
  EXPECT_EQ(ended[1].outcome.times.bytes_sent, 4u);
  EXPECT_EQ(ended[1].outcome.why, "not connected");
  EXPECT_EQ(ended[2].outcome.times.bytes_sent, 0u);
  EXPECT_EQ(ended[2].outcome.why, "not connected");
  EXPECT_TRUE(queue.Idle());
  EXPECT_FALSE(queue.Run().has_value());
}

TEST_F(PacedQueueTest, AFrameInItsTailWhenAbandonedCountsAsSent) {
  ASSERT_TRUE(queue.Add(Frame(kAck)));
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen)));
  while (link.sends.size() < 10) clock.now = *queue.Run();
  queue.Abandon("not sent: the console closed");
  EXPECT_EQ(Results(), (std::vector<PacedResult>{PacedResult::Sent, PacedResult::Abandoned}));
  EXPECT_EQ(ended[0].outcome.times.bytes_sent, 10u);
}

// A send that fails closes the link, and its events abandon the queue from inside the send:
// the frame on the way ends with the send's own error first, then the rest in order.
TEST_F(PacedQueueTest, AbandonFromInsideAFailingSendReportsThatFrameFirst) {
  const std::uint64_t block = queue.NewChain();
  ASSERT_TRUE(queue.Add(Frame(kAck, block)));
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen, block)));
  ASSERT_TRUE(queue.Add(Frame(kDoorClose)));
  link.throw_at = 2;
  link.inside_send = [&](int n) {
    if (n == 2) {
      link.connected = false;
      queue.Abandon("reset", true);
      EXPECT_TRUE(ended.empty());  // nothing is reported from inside the send
    }
  };
  RunToEnd();
  EXPECT_EQ(Results(), (std::vector<PacedResult>{PacedResult::Failed, PacedResult::ChainEnded,
                                                 PacedResult::Abandoned}));
  EXPECT_NE(ended[0].outcome.failure, nullptr);
  EXPECT_EQ(ended[0].outcome.times.bytes_sent, 2u);
  EXPECT_EQ(ended[2].outcome.why, "reset");
  EXPECT_TRUE(ended[2].outcome.link_failed);
  EXPECT_TRUE(queue.Idle());
}

// The handler may queue more (a chain of replies built as the earlier ones end) and the queue
// goes on with it.
TEST_F(PacedQueueTest, AHandlerMayQueueAFrameAndItLeavesNext) {
  PacedFrame first = Frame(kAck);
  first.done = [&](const PacedOutcome&) { queue.Add(Frame(kDoorClose)); };
  ASSERT_TRUE(queue.Add(std::move(first)));
  ASSERT_TRUE(queue.Add(Frame(kDoorOpen)));
  RunToEnd();
  EXPECT_EQ(Sent(), kAck + kDoorOpen + kDoorClose);
}

}  // namespace
