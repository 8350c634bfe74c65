// Fault rules on the road of the automatic replies to the paced queue, on a fake clock: the
// replies PlanReplies calls for, built as the window builds them, put through the rules and
// queued; what reaches the link, byte by byte and when.
#include "conversation/reply_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "conversation/inbound.h"
#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/fake_pacing.h"

namespace {

using namespace pacing_test;

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const std::string kNak100 = Frame(kCodeNak, "100");
const std::string kDoorOpen100 = Frame(kCodeDoorOpen, "100");
const std::string kDoorClose100 = Frame(kCodeDoorClose, "100");

// A block a terminal sends: a frame with its number, from its address and port.
struct Block {
  std::string number = "100";
  std::string address = "10.0.0.7";
  int port = 4000;
};

struct Dropped {
  std::string frame;
  std::string rule;
};

// The console's side: main terminal 100, sub 110, door commands as asked; every reply of a
// block through the rules into the queue, as the window does.
class Console {
 public:
  Console(std::vector<std::string> rule_texts, bool doors, std::uint64_t seed = 1)
      : rules(seed), doors_(doors) {
    for (const std::string& text : rule_texts) rules.Add(std::get<FaultRule>(ParseFaultRule(text)));
  }

  void Receive(const Block& block) {
    const std::string bytes = Frame("xy", block.number);
    const std::vector<ReplyCall> calls =
        PlanReplies(bytes, "100", "110", {true, doors_, doors_}, LinkSide::Client);
    const FrameCause cause{FrameOrigin::Automatic, queue.NewChain(), LinkSide::Client,
                           block.address,          block.port,       AnsweredNumber(bytes)};
    for (const ReplyCall& call : calls) {
      std::string frame;
      if (const auto* reply = std::get_if<AckReply>(&call))
        frame = Frame(reply->kind == ReplyKind::Ack ? kCodeAck : kCodeNak, "100");
      else
        frame = Frame(
            std::get<DoorCommand>(call).door == Door::Open ? kCodeDoorOpen : kCodeDoorClose, "100");
      AddThroughFaults(
          {frame, usual, cause, {}}, rules,
          [this](PacedFrame f) { return queue.Add(std::move(f)); },
          [this](const PacedFrame& f, const std::string& rule) {
            dropped.push_back({f.bytes, rule});
          });
    }
  }

  // Runs the queue until nothing waits, every wake-up on time.
  void RunToEnd() {
    while (const auto next = queue.Run()) clock.now = std::max(clock.now, *next);
  }

  std::string Wire() const {
    std::string bytes;
    for (const Send& s : link.sends) bytes += s.byte;
    return bytes;
  }

  FaultRules rules;
  Pacing usual{.per_byte = milliseconds(1)};
  FakeClock clock;
  FakeLink link{clock};
  std::vector<PacedFrame> ended;  // the frames the queue ended, each with its fault
  PacedQueue queue{link, clock, [this](const PacedFrame& f, const PacedOutcome&) {
                     ended.push_back({f.bytes, f.pacing, f.cause, {}, f.fault});
                   }};
  std::vector<Dropped> dropped;

 private:
  bool doors_;
};

struct Row {
  const char* name;
  std::vector<std::string> rules;
  bool doors;
  std::vector<Block> blocks;
  std::string wire;                 // every byte that reached the link, in order
  std::vector<std::string> faults;  // each queued frame's fault, in order ("" for none)
  std::size_t dropped;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class FaultOnTheWire : public ::testing::TestWithParam<Row> {};

TEST_P(FaultOnTheWire, TheRuleChangesWhatLeavesAndNothingElse) {
  const Row& row = GetParam();
  Console console(row.rules, row.doors);
  for (const Block& block : row.blocks) console.Receive(block);
  console.RunToEnd();
  EXPECT_EQ(console.Wire(), row.wire);
  std::vector<std::string> faults;
  for (const PacedFrame& f : console.ended) faults.push_back(f.fault);
  EXPECT_EQ(faults, row.faults);
  EXPECT_EQ(console.dropped.size(), row.dropped);
  // A rule counts the frames it changed, dropped ones included.
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < console.rules.Size(); ++i) changed += console.rules.Changed(i);
  std::size_t faulted = row.dropped;
  for (const std::string& f : faults) faulted += !f.empty();
  EXPECT_EQ(changed, faulted);
}

std::string WithCheck(std::string frame, int delta) {
  frame[8] = static_cast<char>(frame[8] + delta);
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultOnTheWire,
    ::testing::Values(
        Row{"no_rule", {}, true, {{}}, kAck100 + kDoorOpen100 + kDoorClose100, {"", "", ""}, 0},
        Row{"drop_every_2",
            {"drop every 2"},
            false,
            {{}, {}, {}, {}, {}},
            kAck100 + kAck100 + kAck100,
            {"", "", ""},
            2},
        Row{"nak", {"nak"}, false, {{}}, kNak100, {"nak"}, 0},
        // A negative reply is no ACK: nak passes it by.
        Row{"nak_leaves_a_negative_reply_alone", {"nak"}, false, {{"123"}}, kNak100, {""}, 0},
        // Off by one, as vorn-terminal's bad-check: the lowest bit of the check character.
        Row{"bad_check", {"bad-check"}, false, {{}}, WithCheck(kAck100, -1), {"bad-check"}, 0},
        Row{"cut_4", {"cut 4"}, false, {{}}, kAck100.substr(0, 4), {"cut 4"}, 0},
        Row{"twice", {"twice"}, false, {{}}, kAck100 + kAck100, {"twice"}, 0},
        // The chain goes on past a dropped frame: DC still follows the dropped DO.
        Row{"on_do_drop", {"on do drop"}, true, {{}}, kAck100 + kDoorClose100, {"", ""}, 1},
        Row{"for_a_terminal_number",
            {"drop for 123"},
            false,
            {{"123"}, {"100"}, {"124"}},
            kAck100 + kNak100,
            {"", ""},
            1},
        Row{"for_an_address",
            {"drop for 10.0.0.5"},
            false,
            {{"100", "10.0.0.5", 4000}, {"100", "10.0.0.6", 4000}, {"100", "10.0.0.5", 4001}},
            kAck100,
            {""},
            2},
        Row{"for_an_address_and_port",
            {"drop for 10.0.0.5:4001"},
            false,
            {{"100", "10.0.0.5", 4000}, {"100", "10.0.0.5", 4001}},
            kAck100,
            {""},
            1},
        // The first rule that takes a frame acts, and no other.
        Row{"first_rule_acts",
            {"on ack nak", "drop", "twice"},
            true,
            {{}},
            kNak100,
            {"on ack nak"},
            2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultRulesOff, ADisabledRuleIsNotConsultedAndEveryByteIsAsWithoutIt) {
  Console plain({}, true);
  Console off({"drop", "on ack twice"}, true);
  off.rules.SetEnabled(0, false);
  off.rules.SetEnabled(1, false);
  for (Console* c : {&plain, &off}) {
    c->Receive({});
    c->Receive({"123"});
    c->RunToEnd();
  }
  EXPECT_EQ(off.Wire(), plain.Wire());
  ASSERT_EQ(off.link.sends.size(), plain.link.sends.size());
  for (std::size_t i = 0; i < plain.link.sends.size(); ++i)
    EXPECT_EQ(off.link.sends[i].called, plain.link.sends[i].called) << i;
  EXPECT_EQ(off.rules.Changed(0) + off.rules.Changed(1), 0u);
}

TEST(FaultRulesOff, AHandSentFrameIsNeverTouched) {
  Console console({"drop"}, false);
  PacedFrame frame{
      kAck100, console.usual, {FrameOrigin::ByHand, 0, LinkSide::Client, {}, -1, {}}, {}};
  EXPECT_TRUE(AddThroughFaults(frame, console.rules,
                               [&](PacedFrame f) { return console.queue.Add(std::move(f)); }, {}));
  console.RunToEnd();
  EXPECT_EQ(console.Wire(), kAck100);
  EXPECT_EQ(console.rules.Changed(0), 0u);
}

TEST(FaultTiming, ADelayedReplyLeavesThatMuchLaterAndTheReplyBehindItAfterIt) {
  Console console({"delay 300ms for 123"}, false);
  const auto start = console.clock.now;
  console.Receive({"123"});
  console.Receive({"100"});
  console.RunToEnd();
  ASSERT_EQ(console.Wire(), kNak100 + kAck100);
  // The usual lead (10 ms) and the delay before the first byte; the second frame's lead
  // counted from the first one's tail, as ever.
  EXPECT_EQ(console.link.sends[0].called - start, milliseconds(310));
  EXPECT_GT(console.link.sends[10].called, console.link.sends[9].returned + milliseconds(20));
  EXPECT_EQ(console.ended[0].fault, "delay 300ms for 123");
  EXPECT_EQ(console.ended[1].fault, "");
}

TEST(FaultTiming, APauseRuleSetsThePauseAfterEachByteOfTheFramesItTakes) {
  Console console({"on dc pause 5ms"}, true);
  console.usual.per_byte = milliseconds(1);
  console.Receive({});
  console.RunToEnd();
  ASSERT_EQ(console.Wire(), kAck100 + kDoorOpen100 + kDoorClose100);
  const auto& s = console.link.sends;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (i % 10 == 0) continue;  // between frames: the tail and the lead
    const auto pause = s[i].called - s[i - 1].returned;
    EXPECT_EQ(pause, i > 20 ? milliseconds(5) : milliseconds(1)) << i;
  }
  EXPECT_EQ(console.ended[2].fault, "on dc pause 5ms");
}

// Which of `blocks` blocks had their reply dropped, with the seed.
std::vector<std::size_t> DroppedByChance(std::uint64_t seed, std::size_t blocks) {
  Console console({"drop chance 0.5"}, false, seed);
  std::vector<std::size_t> dropped;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t before = console.dropped.size();
    console.Receive({});
    if (console.dropped.size() != before) dropped.push_back(i);
  }
  console.RunToEnd();
  EXPECT_EQ(console.Wire().size(), (blocks - dropped.size()) * 10);
  return dropped;
}

TEST(FaultChance, TheSameSeedDropsTheSameRepliesAndAnotherSeedOthers) {
  const std::vector<std::size_t> first = DroppedByChance(7, 64);
  EXPECT_EQ(DroppedByChance(7, 64), first);
  EXPECT_NE(DroppedByChance(8, 64), first);
  // About half: draws far from a fair coin's would show a broken draw (64 tosses of a fair coin
  // fall outside 21 to 43 heads about once in a thousand seeds).
  EXPECT_GT(first.size(), 20u);
  EXPECT_LT(first.size(), 44u);
}

}  // namespace
