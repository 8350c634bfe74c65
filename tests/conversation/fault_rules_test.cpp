/*
 * Checks how a line of text becomes a fault rule, which frames that rule then takes, and what it
 * does to their bytes and timing. The parser cases compare the parsed parts, or a whole refusal
 * with its kind, position and offending word. The matching cases add parsed rules to a FaultRules
 * and pass it frames through Apply; the rules keep counts between calls, so the order of the calls
 * within a test matters. Apply only describes a delay or a pause in its outcome, and FaultedPacing
 * turns that into the times used for sending.
 */
#include "conversation/fault_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each value is pushed on its own, so a zero byte would be kept instead of ending the string, and
// ints allow values above 0x7F without a narrowing error.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Frames for terminal 100, written out byte by byte.
const std::string kAck100 = Bytes({0x02, 0x36, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x37, 0x03});
// The ninth byte is the XOR of the seven between the first byte and itself: here 0x35 ^ 0x31 ^
// 0x31 leaves 0x35, and the four 0x30 cancel out.
const std::string kNak100 = Bytes({0x02, 0x35, 0x31, 0x31, 0x30, 0x30, 0x30, 0x30, 0x35, 0x03});
const std::string kDo100 = Bytes({0x02, 0x44, 0x4F, 0x31, 0x30, 0x30, 0x30, 0x30, 0x3A, 0x03});
const std::string kDc100 = Bytes({0x02, 0x44, 0x43, 0x31, 0x30, 0x30, 0x30, 0x30, 0x36, 0x03});

// A refused text fails the test without ending it: ADD_FAILURE is not fatal and can be used in a
// function that returns a value, so the caller goes on with a default rule.
FaultRule Rule(std::string_view text) {
  auto parsed = ParseFaultRule(text);
  if (auto* error = std::get_if<FaultParseError>(&parsed)) {
    ADD_FAILURE() << "refused: " << text << " at " << error->position;
    return {};
  }
  return std::get<FaultRule>(parsed);
}

// The terminal and the peer are passed beside the frame's bytes, so a test can vary them without
// building another frame.
FaultedFrame From(const std::string& frame, std::string_view terminal = "100",
                  std::string_view address = "127.0.0.1", int port = 5000) {
  return FaultedFrame{frame, terminal, address, port};
}

TEST(ParseFaultRule, ReadsEveryPart) {
  const FaultRule rule = Rule("  on ACK, do  delay 1.5s every 3 for 7, 10.0.0.5:4000,-5  ");
  // Only the outer blanks go; the double space inside stays. The list after "for" is sorted by
  // form: 7 and -5 become the three-character texts "007" and "-05", while the entry with dots
  // becomes a peer.
  EXPECT_EQ(rule.text, "on ACK, do  delay 1.5s every 3 for 7, 10.0.0.5:4000,-5");
  EXPECT_EQ(rule.codes, kFaultOnAck | kFaultOnDoorOpen);
  EXPECT_EQ(rule.action, FaultAction::Delay);
  EXPECT_EQ(rule.duration, 1500ms);
  EXPECT_EQ(rule.every, 3u);
  EXPECT_FALSE(rule.chance);
  EXPECT_EQ(rule.terminals, (std::vector<std::string>{"007", "-05"}));
  EXPECT_EQ(rule.peers, (std::vector<FaultPeer>{{"10.0.0.5", 4000}}));
}

TEST(ParseFaultRule, DefaultsToAnyCodeEveryFrameEveryTerminal) {
  const FaultRule rule = Rule("drop");
  EXPECT_EQ(rule.codes, kFaultOnAny);
  EXPECT_EQ(rule.action, FaultAction::Drop);
  EXPECT_EQ(rule.every, 1u);
  EXPECT_TRUE(rule.terminals.empty());
  EXPECT_TRUE(rule.peers.empty());
  EXPECT_EQ(Rule("cut 4").cut, 4u);
  EXPECT_EQ(Rule("pause 5ms").duration, 5ms);
  EXPECT_EQ(Rule("twice chance 0.25").chance, 0.25);
  EXPECT_EQ(Rule("on nak,dc bad-check").codes, kFaultOnNak | kFaultOnDoorClose);
}

// One refused text and the error it must give. Positions count from 1, so in "on ack,xx drop" the
// word "xx" is at 8. Where the text ends too early, the position is one past its end and the found
// word is empty: "on" gives 3.
struct Refusal {
  const char* name;
  const char* text;
  FaultSyntax what;
  std::size_t position;
  const char* found;
};

class FaultRuleRefused : public testing::TestWithParam<Refusal> {};

TEST_P(FaultRuleRefused, SaysWhatAndWhere) {
  const auto parsed = ParseFaultRule(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<FaultParseError>(parsed));
  EXPECT_EQ(std::get<FaultParseError>(parsed),
            (FaultParseError{GetParam().what, GetParam().position, GetParam().found}));
}

// The numeric rows sit just outside a limit: a cut must leave at least one byte and fewer than the
// ten of a frame, so 0 and 10 are both refused. "every" and "chance" exclude each other, and the
// second one is reported as unexpected. The names become part of the test names, so they must be
// unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultRuleRefused,
    testing::Values(
        Refusal{"Empty", "   ", FaultSyntax::Empty, 4, ""},
        Refusal{"UnknownCode", "on ack,xx drop", FaultSyntax::ExpectedCode, 8, "xx"},
        Refusal{"NoCodeAfterOn", "on", FaultSyntax::ExpectedCode, 3, ""},
        Refusal{"UnknownAction", "on do smash", FaultSyntax::ExpectedAction, 7, "smash"},
        Refusal{"DurationWithoutUnit", "delay 300", FaultSyntax::BadDuration, 7, "300"},
        Refusal{"DelayTooLong", "delay 61s", FaultSyntax::BadDuration, 7, "61s"},
        Refusal{"PauseLongerThanTheDelayField", "pause 1001ms", FaultSyntax::BadPause, 7, "1001ms"},
        Refusal{"CutZero", "cut 0", FaultSyntax::BadCut, 5, "0"},
        Refusal{"CutWholeFrame", "cut 10", FaultSyntax::BadCut, 5, "10"},
        Refusal{"EveryZero", "drop every 0", FaultSyntax::BadEvery, 12, "0"},
        Refusal{"ChanceAboveOne", "drop chance 1.5", FaultSyntax::BadChance, 13, "1.5"},
        Refusal{"ChanceNotANumber", "drop chance half", FaultSyntax::BadChance, 13, "half"},
        Refusal{"EveryAndChance", "drop every 2 chance 0.5", FaultSyntax::Unexpected, 14, "chance"},
        Refusal{"FourDigitTerminal", "drop for 1234", FaultSyntax::ExpectedTerminal, 10, "1234"},
        Refusal{"BadAddress", "drop for 10.0.0.256", FaultSyntax::ExpectedTerminal, 10,
                "10.0.0.256"},
        Refusal{"PortZero", "drop for 10.0.0.5:0", FaultSyntax::ExpectedTerminal, 10, "10.0.0.5:0"},
        // The console's one spelling of an address: a leading zero would never match a peer
        // (peers are named without one), so the rule is refused rather than never acting.
        Refusal{"AddressWithLeadingZero", "drop for 010.0.0.5", FaultSyntax::ExpectedTerminal, 10,
                "010.0.0.5"},
        // One form of an address, as the console's other fields take it: never matched else.
        Refusal{"LeadingZeros", "drop for 127.000.000.001", FaultSyntax::ExpectedTerminal, 10,
                "127.000.000.001"},
        Refusal{"LeadingZeroWithPort", "drop for 10.0.0.05:4000", FaultSyntax::ExpectedTerminal, 10,
                "10.0.0.05:4000"},
        Refusal{"TrailingComma", "drop for 7,", FaultSyntax::ExpectedTerminal, 12, ""},
        Refusal{"WordAfterTheEnd", "drop for 7 now", FaultSyntax::Unexpected, 12, "now"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(ParseFaultFile, SkipsCommentsAndBlankLinesAndNamesTheLineOfARefusal) {
  const auto rules = ParseFaultFile("# retries\n\non ack drop every 2  # every second\r\nnak\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<FaultRule>>(rules));
  const auto& list = std::get<std::vector<FaultRule>>(rules);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "on ack drop every 2");
  EXPECT_EQ(list[1].action, FaultAction::Nak);

  const auto refused = ParseFaultFile("drop\n\n  cut 12 # too long\n");
  ASSERT_TRUE(std::holds_alternative<FaultFileError>(refused));
  const auto& error = std::get<FaultFileError>(refused);
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.text, "cut 12");
  EXPECT_EQ(error.error, (FaultParseError{FaultSyntax::BadCut, 7, "12"}));
}

// The most rules a file gives is kMostFaultRules; the next is refused with its line.
TEST(ParseFaultFile, ARulePastTheMostIsRefusedWithItsLine) {
  std::string file = "# many\n";
  // The remainder keeps the terminal number within three digits, since a four-digit one would be
  // refused for another reason.
  for (std::size_t i = 0; i < kMostFaultRules; ++i)
    file += "drop for " + std::to_string(i % 1000) + "\n";
  const auto most = ParseFaultFile(file);
  ASSERT_TRUE(std::holds_alternative<std::vector<FaultRule>>(most));
  EXPECT_EQ(std::get<std::vector<FaultRule>>(most).size(), kMostFaultRules);

  file += "\n nak \n";
  const auto refused = ParseFaultFile(file);
  ASSERT_TRUE(std::holds_alternative<FaultFileError>(refused));
  const auto& error = std::get<FaultFileError>(refused);
  EXPECT_EQ(error.line, kMostFaultRules + 3);
  EXPECT_EQ(error.text, "nak");
  EXPECT_EQ(error.error, (FaultParseError{FaultSyntax::TooMany, 1, ""}));
}

// One rule applied to one frame. An unset pause means the rule leaves the usual pause per byte
// alone, which differs from a pause of zero.
struct ActionRow {
  const char* name;
  const char* rule;
  std::string frame;
  std::string sent;  // empty: dropped
  std::chrono::nanoseconds delay;
  std::optional<std::chrono::nanoseconds> pause;
};

class FaultActionOn : public testing::TestWithParam<ActionRow> {};

// Each row gets a new FaultRules, so the frame is the first one its rule sees and the count of
// changed frames must be exactly 1.
TEST_P(FaultActionOn, ChangesTheFrameAsNamed) {
  const ActionRow& row = GetParam();
  FaultRules rules;
  rules.Add(Rule(row.rule));
  const FaultOutcome outcome = rules.Apply(From(row.frame));
  EXPECT_EQ(outcome.rule, std::optional<std::size_t>(0));
  EXPECT_EQ(outcome.dropped, row.sent.empty());
  EXPECT_EQ(outcome.bytes, row.sent);
  EXPECT_EQ(outcome.delay, row.delay);
  EXPECT_EQ(outcome.per_byte_pause, row.pause);
  EXPECT_EQ(rules.Changed(0), 1u);
}

// "nak" must give a complete negative reply, its check byte included, whereas "bad-check" only
// raises the check byte from 0x36 to 0x37. Delay and pause leave the bytes as they were and show
// up only in the timing fields.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultActionOn,
    testing::Values(ActionRow{"Drop", "drop", kAck100, "", 0ms, {}},
                    ActionRow{"NakTurnsAckIntoNegativeReply", "nak", kAck100, kNak100, 0ms, {}},
                    ActionRow{"Delay", "delay 300ms", kDo100, kDo100, 300ms, {}},
                    ActionRow{"BadCheckIsOffByOne",
                              "bad-check",
                              kDc100,
                              Bytes({0x02, 0x44, 0x43, 0x31, 0x30, 0x30, 0x30, 0x30, 0x37, 0x03}),
                              0ms,
                              {}},
                    ActionRow{
                        "CutLeavesTheFirstBytes", "cut 4", kAck100, kAck100.substr(0, 4), 0ms, {}},
                    ActionRow{"TwiceBackToBack", "twice", kNak100, kNak100 + kNak100, 0ms, {}},
                    ActionRow{"Pause", "pause 5ms", kAck100, kAck100, 0ms, 5ms}),
    [](const testing::TestParamInfo<ActionRow>& info) { return std::string(info.param.name); });

TEST(FaultRules, WithoutRulesEveryFrameLeavesAsBuilt) {
  FaultRules rules;
  for (const std::string& frame : {kAck100, kNak100, kDo100, kDc100}) {
    const FaultOutcome outcome = rules.Apply(From(frame));
    EXPECT_FALSE(outcome.rule);
    EXPECT_FALSE(outcome.dropped);
    EXPECT_EQ(outcome.bytes, frame);
    EXPECT_EQ(outcome.delay, 0ms);
    EXPECT_FALSE(outcome.per_byte_pause);
  }
  EXPECT_FALSE(rules.AnyEnabled());
}

// The count belongs to the rule and goes up with matching frames only: ACKs 2, 4 and 6 are
// dropped, so Changed gives 3, the frames acted on and not the frames seen.
TEST(FaultRules, EveryNActsOnTheNthMatchingFrameOfThatRule) {
  FaultRules rules;
  rules.Add(Rule("on ack drop every 2"));
  std::vector<bool> dropped;
  for (int i = 0; i < 6; ++i) {
    dropped.push_back(rules.Apply(From(kAck100)).dropped);
    // Door commands do not match the rule, so they do not count towards its every 2.
    EXPECT_FALSE(rules.Apply(From(kDo100)).rule);
  }
  EXPECT_EQ(dropped, (std::vector<bool>{false, true, false, true, false, true}));
  EXPECT_EQ(rules.Changed(0), 3u);
}

TEST(FaultRules, CodesAndTerminalsAndPeersChooseTheFrames) {
  FaultRules rules;
  rules.Add(Rule("on do drop for 123, 10.0.0.5, 10.0.0.6:4000"));
  EXPECT_TRUE(rules.Apply(From(kDo100, "123")).dropped);
  EXPECT_FALSE(rules.Apply(From(kAck100, "123")).rule);  // ACKs untouched
  EXPECT_FALSE(rules.Apply(From(kDo100, "124")).rule);   // another terminal
  EXPECT_TRUE(rules.Apply(From(kDo100, "124", "10.0.0.5", 1)).dropped);
  EXPECT_TRUE(rules.Apply(From(kDo100, "124", "::ffff:10.0.0.5", 1)).dropped);
  EXPECT_TRUE(rules.Apply(From(kDo100, "124", "10.0.0.6", 4000)).dropped);
  EXPECT_FALSE(rules.Apply(From(kDo100, "124", "10.0.0.6", 4001)).rule);
  EXPECT_FALSE(rules.Apply(From(kDo100, "124", "10.0.0.50", 1)).rule);
}

// A rule that matches but whose turn has not come lets the frame go on to the next rule. So the
// first DO is counted by the second rule and doubled by the third, and the second DO is dropped
// before the third rule sees it.
TEST(FaultRules, TheFirstRuleThatTakesAFrameActsAlone) {
  FaultRules rules;
  rules.Add(Rule("nak"));  // passes DO, DC and negative replies by
  rules.Add(Rule("on ack,do drop every 2"));
  rules.Add(Rule("twice"));
  EXPECT_EQ(rules.Apply(From(kAck100)).bytes, kNak100);
  EXPECT_EQ(rules.Apply(From(kAck100)).bytes, kNak100);
  EXPECT_EQ(rules.Apply(From(kDo100)).bytes, kDo100 + kDo100);  // first DO reaching rule 2
  EXPECT_TRUE(rules.Apply(From(kDo100)).dropped);
  EXPECT_EQ(rules.Apply(From(kNak100)).bytes, kNak100 + kNak100);
  EXPECT_EQ(rules.Changed(0), 2u);
  EXPECT_EQ(rules.Changed(1), 1u);
  EXPECT_EQ(rules.Changed(2), 2u);
}

TEST(FaultRules, ADisabledRuleNeitherActsNorCounts) {
  FaultRules rules;
  rules.Add(Rule("drop every 2"));
  rules.SetEnabled(0, false);
  EXPECT_FALSE(rules.AnyEnabled());
  EXPECT_FALSE(rules.Apply(From(kAck100)).rule);
  rules.SetEnabled(0, true);
  EXPECT_TRUE(rules.AnyEnabled());
  // Had the frame sent while the rule was disabled been counted, this one would be the second and
  // would be dropped.
  EXPECT_FALSE(rules.Apply(From(kAck100)).dropped);
  EXPECT_TRUE(rules.Apply(From(kAck100)).dropped);
  rules.Remove(0);
  EXPECT_EQ(rules.Size(), 0u);
}

// Builds its own FaultRules, so the result depends on the seed alone and not on draws made by an
// earlier run.
std::vector<bool> ChanceRun(std::uint64_t seed) {
  FaultRules rules(seed);
  rules.Add(Rule("drop chance 0.5"));
  std::vector<bool> dropped;
  for (int i = 0; i < 200; ++i) dropped.push_back(rules.Apply(From(kAck100)).dropped);
  return dropped;
}

TEST(FaultRules, ChanceRepeatsWithTheSameSeed) {
  const std::vector<bool> first = ChanceRun(1);
  EXPECT_EQ(ChanceRun(1), first);
  EXPECT_NE(ChanceRun(2), first);
  // With 200 frames at 0.5 about 100 drops are expected, with a standard deviation near 7, so the
  // bounds lie more than four deviations away. The seed is fixed, so the count does not change
  // from run to run.
  const auto count = std::count(first.begin(), first.end(), true);
  EXPECT_GT(count, 70);
  EXPECT_LT(count, 130);
}

TEST(FaultRules, ChanceZeroNeverActsAndOneAlways) {
  FaultRules rules;
  rules.Add(Rule("drop chance 0"));
  rules.Add(Rule("twice chance 1"));
  // Index 1 each time shows both ends at once: the first rule let the frame pass and the second
  // one took it.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rules.Apply(From(kAck100)).rule, 1u);
}

TEST(FaultedPacing, DelaysTheLeadPauseAndReplacesThePerBytePauseNeverShorter) {
  const Pacing usual{.lead = 10ms, .per_byte = 1ms, .tail = 10ms};
  FaultOutcome none;
  const Pacing same = FaultedPacing(usual, none);
  EXPECT_EQ(same.lead, 10ms);
  EXPECT_EQ(same.per_byte, 1ms);
  EXPECT_EQ(same.tail, 10ms);

  FaultOutcome late;
  late.delay = 300ms;
  // A delay is added to the usual lead, 10 + 300 ms, and does not replace it.
  EXPECT_EQ(FaultedPacing(usual, late).lead, 310ms);
  EXPECT_EQ(FaultedPacing(usual, late).per_byte, 1ms);

  FaultOutcome slow;
  slow.per_byte_pause = 4500us;
  // The pause is rounded up to whole milliseconds, 4.5 to 5, so that it is never shorter than the
  // rule asked for. It may still be shorter than the usual pause: a set value of zero below
  // replaces the usual 1 ms.
  EXPECT_EQ(FaultedPacing(usual, slow).per_byte, 5ms);
  EXPECT_EQ(FaultedPacing(usual, slow).lead, 10ms);
  slow.per_byte_pause = 0ms;
  EXPECT_EQ(FaultedPacing(usual, slow).per_byte, 0ms);
}

// The draw rests on the engine's raw output only, which the C++ standard fixes: the 10000th
// output of a default-seeded mt19937_64 is 9981545732273789042.
TEST(FaultDraw, IsTheTop53BitsOfTheRawOutput) {
  std::mt19937_64 engine;
  // Skipping 9999 outputs makes the next draw use the 10000th. The shift by 11 leaves 53 of its 64
  // bits, which a double holds exactly, and dividing by 2 to the power 53 gives a value from 0 up
  // to but not including 1.
  engine.discard(9999);
  EXPECT_EQ(FaultDraw(engine),
            static_cast<double>(9981545732273789042ull >> 11) / 9007199254740992.0);
}

}  // namespace
