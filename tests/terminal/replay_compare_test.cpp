/*
 * Checks the steps by which a replayed capture is compared with what a console under test answers.
 * AnswerClassifier decides which captured console frames answer a block, and which block;
 * AnswerMatcher pairs such expected answers with the received frames and reports the differences,
 * which FormatDifference turns into text or JSON. DueAfter and ParseSpeed say when a captured
 * moment falls due at a chosen speed. Captured times are whole microseconds throughout, while due
 * times are clock durations. The classifier and the matcher keep state between calls, so the order
 * of the calls is part of each case.
 */
#include "terminal/replay_compare.h"

#include <gtest/gtest.h>

#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/hex_bytes.h"
#include "terminal/replay_report.h"
#include "terminal/replay_schedule.h"

namespace {

// Frames written out by hand, check characters worked out by XOR over bytes 1-7.
const std::string kNak100 = FromHex("02 35 31 31 30 30 30 30 35 03");  // 51 100
const std::string kDo100 = FromHex("02 44 4F 31 30 30 30 30 3A 03");   // DO 100
const std::string kDc100 = FromHex("02 44 43 31 30 30 30 30 36 03");   // DC 100
const std::string kAck101 = FromHex("02 36 30 31 30 31 30 30 36 03");  // 60 101
// Stands for a frame that wants an answer, unlike 60 and 51 frames, which the classifier never
// takes as answered.
const std::string kBlock = FromHex("02 78 79 31 30 30 30 30 30 03");   // xy 100
const std::string kData = FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04");

TEST(ReplayFramesTest, HandWrittenFramesAreWhatTheCodecsMake) {
  // Guards the constants above: a slip in a handwritten byte fails here rather than as a puzzling
  // mismatch in the later tests. The data frame is left out, since ControlFrame builds from a code
  // and a number only.
  for (const auto& [frame, code, number] :
       {std::tuple{kAck100, "60", "100"}, std::tuple{kNak100, "51", "100"},
        std::tuple{kDo100, "DO", "100"}, std::tuple{kDc100, "DC", "100"},
        std::tuple{kAck101, "60", "101"}, std::tuple{kBlock, "xy", "100"}}) {
    const ControlFrameBytes made = ControlFrame(code, number);
    EXPECT_EQ(frame, std::string(made.begin(), made.end())) << code << " " << number;
  }
}

// ---- Which captured frames are answers ----------------------------------------------------

struct Step {
  enum Kind { Block, Console } kind;
  std::string bytes;
  std::int64_t time_us;
  // Left empty on Block steps, where nothing is compared.
  std::optional<std::int64_t> answers;  // Console: the block time it answers, or not compared
};

struct ClassifierRow {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// a dump of its bytes.
void PrintTo(const ClassifierRow& row, std::ostream* os) {
  *os << row.name;
}

class ClassifierRows : public ::testing::TestWithParam<ClassifierRow> {};

TEST_P(ClassifierRows, TellAnswersFromHandSentFrames) {
  // One classifier lives through the whole row, because what a console frame answers depends on
  // the blocks and console frames before it.
  AnswerClassifier c;
  int i = 0;
  for (const Step& s : GetParam().steps) {
    if (s.kind == Step::Block) {
      c.Block(s.bytes, s.time_us);
    } else {
      EXPECT_EQ(c.ConsoleFrame(s.bytes, s.time_us), s.answers) << "step " << i;
    }
    ++i;
  }
}

// In the first row 60 takes the oldest block, 1000, and the DO and DC after it stay with that
// block; 51 is a new reply and so moves on to 2000. Without a reply to attach to, as in the last
// row, each DO uses up a block of its own. A reply that finds no open block gives nullopt, as does
// one that comes 10,000,001 µs after its block, one microsecond past the ten seconds.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClassifierRows,
    ::testing::Values(ClassifierRow{"ReplyAndDoorCommandsAnswerOneBlock",
                                    {{Step::Block, kBlock, 1000, {}},
                                     {Step::Block, kBlock, 2000, {}},
                                     {Step::Console, kAck100, 5000, 1000},
                                     {Step::Console, kDo100, 15000, 1000},
                                     {Step::Console, kDc100, 25000, 1000},
                                     {Step::Console, kNak100, 35000, 2000}}},
                      ClassifierRow{"NothingBeforeIsHandSent",
                                    {{Step::Console, kAck100, 5000, std::nullopt},
                                     {Step::Block, kBlock, 6000, {}},
                                     {Step::Console, kAck100, 9000, 6000},
                                     {Step::Console, kAck100, 19000, std::nullopt}}},
                      ClassifierRow{"AcknowledgementsFromTheTerminalAreNeverAnswered",
                                    {{Step::Block, kAck100, 1000, {}},
                                     {Step::Block, kNak100, 1500, {}},
                                     {Step::Console, kAck100, 5000, std::nullopt}}},
                      ClassifierRow{"DataFramesAreNotCompared",
                                    {{Step::Block, kBlock, 1000, {}},
                                     {Step::Console, kData, 2000, std::nullopt},
                                     {Step::Console, kAck100, 3000, 1000}}},
                      ClassifierRow{"ABlockUnansweredForTenSecondsIsGivenUp",
                                    {{Step::Block, kBlock, 0, {}},
                                     {Step::Console, kAck100, 10'000'001, std::nullopt}}},
                      ClassifierRow{"DoorCommandsAloneAnswerABlockEach",
                                    {{Step::Block, kBlock, 1000, {}},
                                     {Step::Block, kBlock, 2000, {}},
                                     {Step::Console, kDo100, 5000, 1000},
                                     {Step::Console, kDo100, 6000, 2000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Matching answers ----------------------------------------------------------------------

struct Expect {
  std::string frame;
  // The time of the captured answer itself, then the time of the block it answers. The swapped
  // rows below turn on the distance between block times.
  std::int64_t time_us, block_us;
};

struct MatcherRow {
  const char* name;
  std::vector<Expect> expected;
  std::vector<std::string> received;
  bool received_first;  // the console under test answered before the file was read that far
  std::uint64_t matched;
  // In the order the matcher reports them, which the test compares as well.
  std::vector<DifferenceKind> differences;
  // Answers count from 1; 0 goes with a received frame that has no expected answer. Not looked at
  // when the row has no differences.
  std::uint64_t first_answer;  // the answer number of the first difference
};

void PrintTo(const MatcherRow& row, std::ostream* os) {
  *os << row.name;
}

class MatcherRows : public ::testing::TestWithParam<MatcherRow> {};

// Feeds one matcher with the whole row in either order, since a live console may answer before the
// capture has been read up to that point. The result must not depend on which side came first.
TEST_P(MatcherRows, MatchInOrderWithinTheAnyOrderWindow) {
  const MatcherRow& row = GetParam();
  AnswerMatcher m;
  auto expect = [&] {
    for (const Expect& e : row.expected) m.Expect(e.frame, e.time_us, e.block_us);
  };
  auto receive = [&] {
    for (const std::string& r : row.received) m.Receive(r);
  };
  if (row.received_first) {
    receive();
    expect();
  } else {
    expect();
    receive();
  }
  // Has to come before the differences are taken: until then an unmatched frame may still find its
  // partner, and an answer still due does not yet count as one that never came.
  m.Finish();
  const std::vector<Difference> found = m.TakeDifferences();
  EXPECT_EQ(m.Matched(), row.matched);
  EXPECT_EQ(m.Expected(), row.expected.size());
  std::vector<DifferenceKind> kinds;
  for (const Difference& d : found) kinds.push_back(d.kind);
  EXPECT_EQ(kinds, row.differences);
  if (!found.empty()) {
    EXPECT_EQ(found[0].answer, row.first_answer);
  }
  // Each difference is counted under exactly one of the three kinds, so the counters add up to the
  // list. This holds here because the list is taken once, at the end.
  EXPECT_EQ(m.Differing() + m.NeverCame() + m.NotExpected(), found.size());
}

using DK = DifferenceKind;
// The window is less than 50 ms between blocks. Blocks at 1000 and 50,999 are 49,999 µs apart, so
// their answers may come in either order; at 1000 and 51,000 they are exactly 50,000 apart and
// order counts. There the received 60 101 is held against the expected 60 100 and the other way
// round, which gives two differences, the first at answer 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, MatcherRows,
    ::testing::Values(MatcherRow{"AllInOrder",
                                 {{kAck100, 10'000, 1000}, {kAck101, 20'000, 11'000}},
                                 {kAck100, kAck101},
                                 false,
                                 2,
                                 {},
                                 0},
                      MatcherRow{"ReceivedBeforeTheFileIsReadThatFar",
                                 {{kAck100, 10'000, 1000}, {kAck101, 200'000, 150'000}},
                                 {kAck100, kAck101},
                                 true,
                                 2,
                                 {},
                                 0},
                      MatcherRow{"SwappedWithinFiftyMilliseconds",
                                 {{kAck100, 10'000, 1000}, {kAck101, 20'000, 50'999}},
                                 {kAck101, kAck100},
                                 true,
                                 2,
                                 {},
                                 0},
                      MatcherRow{"SwappedFiftyMillisecondsApartDiffer",
                                 {{kAck100, 10'000, 1000}, {kAck101, 60'000, 51'000}},
                                 {kAck101, kAck100},
                                 false,
                                 0,
                                 {DK::Differs, DK::Differs},
                                 1},
                      MatcherRow{"ARefusalWhereAnAcknowledgementWasDue",
                                 {{kAck100, 10'000, 1000}, {kAck100, 90'000, 80'000}},
                                 {kAck100, kNak100},
                                 false,
                                 1,
                                 {DK::Differs},
                                 2},
                      MatcherRow{"AnAnswerThatNeverCame",
                                 {{kAck100, 10'000, 1000}, {kDo100, 20'000, 1000}},
                                 {kAck100},
                                 false,
                                 1,
                                 {DK::NeverCame},
                                 2},
                      MatcherRow{"AFrameNotExpected",
                                 {{kAck100, 10'000, 1000}},
                                 {kAck100, kDc100},
                                 true,
                                 1,
                                 {DK::NotExpected},
                                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerMatcherTest, ADifferenceWaitsUntilItsGroupIsKnownWhole) {
  AnswerMatcher m;
  m.Expect(kAck100, 10'000, 1000);
  m.Receive(kAck101);  // may answer a block captured up to 50 ms later: not yet a difference
  EXPECT_TRUE(m.TakeDifferences().empty());
  EXPECT_EQ(m.Waiting(), 1u);
  m.Expect(kAck101, 20'000, 30'000);  // it did
  EXPECT_EQ(m.Matched(), 1u);
  m.Expect(kDo100, 90'000, 80'000);  // a later group: the first answer is now missed
  const std::vector<Difference> found = m.TakeDifferences();
  EXPECT_EQ(found.size(), 0u);  // nothing received to differ yet
  // The first answer can still be met after a later group has begun, which leaves only DO 100
  // unanswered at Finish.
  m.Receive(kAck100);
  EXPECT_EQ(m.Matched(), 2u);
  m.Finish();
  ASSERT_EQ(m.NeverCame(), 1u);
}

TEST(AnswerMatcherTest, TheDifferenceNamesTheExpectedAnswer) {
  AnswerMatcher m;
  m.Expect(kAck100, 10'000, 1000);
  // The blocks are 499 ms apart, so this answer is in a group of its own and the 51 can only be
  // set against it, not against the first.
  m.Expect(kAck100, 512'000, 500'000);
  m.Receive(kAck100);
  m.Receive(kNak100);
  EXPECT_TRUE(m.TakeDifferences().empty());  // the file may still hold an answer it matches
  m.Finish();
  const std::vector<Difference> found = m.TakeDifferences();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].answer, 2u);
  // The time is that of the expected answer, 512,000 µs, not of its block at 500,000; the texts
  // below show it as 0.512 s.
  EXPECT_EQ(found[0].time_us, 512'000);
  EXPECT_EQ(found[0].expected, kAck100);
  EXPECT_EQ(found[0].received, kNak100);
  EXPECT_EQ(FormatDifference("client 10.0.0.9:5000", found[0], OutputFormat::Text),
            "differ client 10.0.0.9:5000 answer 2 at +0.512s: expected 60 100 (02 36 30 31 30 30 "
            "30 30 37 03), got 51 100 (02 35 31 31 30 30 30 30 35 03)\n");
  EXPECT_EQ(FormatDifference("client 10.0.0.9:5000", found[0], OutputFormat::Json),
            "{\"type\":\"difference\",\"link\":\"client 10.0.0.9:5000\",\"kind\":\"differs\","
            "\"answer\":2,\"captured_s\":0.512,\"expected\":{\"text\":\"60 100\",\"hex\":\"02 36 "
            "30 31 30 30 30 30 37 03\"},\"received\":{\"text\":\"51 100\",\"hex\":\"02 35 31 31 30 "
            "30 30 30 35 03\"}}\n");
}

TEST(AnswerTextTest, DecodesEscapesAndCuts) {
  EXPECT_EQ(AnswerText(kDo100), "DO 100");
  EXPECT_EQ(AnswerText(kData), "data 011xFMY");
  std::string bad = kAck100;
  // Index 8 holds the check character, 37 in the good frame. The text still decodes code and
  // number and adds the complaint.
  bad[8] = 0x38;
  EXPECT_EQ(AnswerText(bad), "60 100 (wrong check character)");
  // Bytes that form no frame are only counted, so an escape sequence never reaches the screen
  // through this text.
  EXPECT_EQ(AnswerText("\x1B[2J"), "4 bytes not a frame");
  EXPECT_EQ(AnswerHex(std::string(20, 'A'), 3), "41 41 41 ...");
  // Cut to milliseconds, not rounded: 61.234567 s would round to 61.235.
  EXPECT_EQ(CapturedTime(61'234'567), "+61.234s");
}

// ---- The schedule --------------------------------------------------------------------------

TEST(ReplayScheduleTest, SpeedScalesTheCapturedTime) {
  using namespace std::chrono_literals;
  // The due time is the captured time divided by the speed: 1,500,000 µs at 2 is 750 ms, and 1000
  // µs at 1000000 is 1 ns. At max everything is due at once, and a time before the start is due at
  // 0 rather than in the past.
  const struct {
    const char* speed;
    std::int64_t time_us;
    Nanos due;
  } rows[] = {
      {"1", 1'500'000, 1500ms},    {"2", 1'500'000, 750ms}, {"0.5", 1'000, 2ms},
      {"max", 3'600'000'000, 0ns}, {"1", -5, 0ns},          {"1000000", 1000, 1ns},
  };
  for (const auto& r : rows) {
    const std::optional<Speed> speed = ParseSpeed(r.speed);
    ASSERT_TRUE(speed) << r.speed;
    EXPECT_EQ(DueAfter(r.time_us, *speed), r.due) << r.speed << " " << r.time_us;
  }
  // Beyond the clock's range: at the longest duration, never wrapped round.
  EXPECT_EQ(DueAfter(INT64_MAX, *ParseSpeed("0.001")), kLongestDuration);
  // Plain decimals only: no sign, exponent or unit, and digits on both sides of a point. Zero is
  // refused, as the time is divided by the speed, and 1000000 from the table above is still
  // accepted where 1000001 is not.
  for (const char* bad : {"0", "0.0", "-1", "+2", "1e3", "2x", "", ".5", "5.", "1000001", "inf"})
    EXPECT_FALSE(ParseSpeed(bad)) << bad;
  // Beyond a double's range: refused like the rest, never an exception.
  for (const std::string& bad : {std::string(400, '9'), "0." + std::string(330, '0') + "1"})
    EXPECT_FALSE(ParseSpeed(bad)) << bad.size();
  // Length alone is no reason to refuse: 300 zeros and a 1 after the point make 1e-301, which a
  // double still holds, whereas the 330 zeros above go below its range.
  EXPECT_EQ(ParseSpeed("0." + std::string(300, '0') + "1")->factor, 1e-301);
  EXPECT_EQ(ParseSpeed(std::string(300, '0') + "2")->factor, 2);
}

}  // namespace
