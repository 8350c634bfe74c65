/*
 * Checks how command lines become commands, and what is said about lines that are refused. Good
 * lines mostly go through Parsed, which takes the Command out of ParseCommand's variant so that a
 * test can look at its fields. Refused lines stand in two tables: one looks for a part of the
 * error message, the other compares it whole. The last tests cover ParseScript, which adds line
 * numbers, and ParseSendCommand, which takes fewer commands.
 */
#include "terminal/command.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"

namespace {

using namespace std::chrono_literals;

// Returns a value, so it cannot use the ASSERT macros, which return void. A parse error is
// recorded as a failure and the test goes on with a default Command; a blank line gives the
// default Command too, with no failure recorded here.
Command Parsed(std::string_view line) {
  auto result = ParseCommand(line);
  if (auto* e = std::get_if<ParseError>(&result)) ADD_FAILURE() << line << ": " << e->message;
  if (auto* c = std::get_if<Command>(&result)) return *c;
  return {};
}

TEST(CommandTest, ControlFrameWithNumberAndDefaults) {
  const Command c = Parsed("send AB 100");
  EXPECT_EQ(c.kind, Command::Kind::Send);
  EXPECT_EQ(c.send.frame.kind, FrameKind::Control);
  EXPECT_EQ(c.send.frame.code, "AB");
  EXPECT_EQ(c.send.frame.number, "100");
  EXPECT_FALSE(c.send.frame.bad_check);
  EXPECT_EQ(c.send.delivery, Delivery{});
  EXPECT_EQ(c.send.on, LinkSelector{});
  EXPECT_EQ(c.text, "send AB 100");

  // Without a number the link's own is used.
  EXPECT_EQ(Parsed("send lo").send.frame.number, std::nullopt);
}

TEST(CommandTest, TerminalNumbersTakeTheFrameForm) {
  // Short numbers are filled with zeros to three characters, after the sign if there is a minus:
  // "-5" becomes "-05". A plus is dropped before filling, so "+42" becomes "042".
  EXPECT_EQ(ParseTerminalNumber("7"), "007");
  EXPECT_EQ(ParseTerminalNumber("-5"), "-05");
  EXPECT_EQ(ParseTerminalNumber("-29"), "-29");
  EXPECT_EQ(ParseTerminalNumber("+42"), "042");
  EXPECT_EQ(ParseTerminalNumber("1x0"), "1x0");  // any three characters as they are
  EXPECT_EQ(ParseTerminalNumber("+-5"), "+-5");  // two signs make no number
  // Four characters do not fit the form, and "ab" below is neither a number nor three characters
  // long.
  EXPECT_EQ(ParseTerminalNumber("1000"), std::nullopt);
  EXPECT_EQ(ParseTerminalNumber("-100"), std::nullopt);
  EXPECT_EQ(ParseTerminalNumber("ab"), std::nullopt);
  EXPECT_EQ(ParseTerminalNumber(""), std::nullopt);
}

TEST(CommandTest, DataJoinsItsTextsAndQuotesCarryBytes) {
  // The space only parts the words: "011xFM" and "Y" are joined with nothing between them. A space
  // in the payload needs quotes, as in the next case.
  EXPECT_EQ(Parsed("data 011xFM Y").send.frame.payload, "011xFMY");
  EXPECT_EQ(Parsed("data 011xFM").send.frame.payload, "011xFM");
  // The raw string leaves the backslashes in the line, so it is the parser that turns \xB0 into
  // one byte and \" into a quote. In the expected value below, the C++ compiler does the same. The
  // unquoted word after the closing quote is a modifier again.
  const Command quoted = Parsed(R"(data "a b" "\xB0\xA1\"\\" twice)");
  EXPECT_EQ(quoted.send.frame.payload, "a b\xB0\xA1\"\\");
  EXPECT_TRUE(quoted.send.delivery.twice);
  // A quoted keyword is text, not a modifier.
  EXPECT_EQ(Parsed(R"(data 01 "twice")").send.frame.payload, "01twice");
  EXPECT_FALSE(Parsed(R"(data 01 "twice")").send.delivery.twice);
}

TEST(CommandTest, RawTakesHexInAnySpacing) {
  EXPECT_EQ(Parsed("raw 02 36 30 03").send.frame.payload, FromHex("02 36 30 03"));
  // A word may hold several bytes, and the byte list ends at the first modifier, so neither
  // "split" nor its offset is taken as hex.
  EXPECT_EQ(Parsed("raw 023630 03 split 2").send.frame.payload, FromHex("02 36 30 03"));
  EXPECT_EQ(Parsed("raw 023630 03 split 2").send.delivery.split_at, std::vector<std::size_t>{2});
}

TEST(CommandTest, ModifiersAndLinks) {
  const Command c = Parsed("send xy 100 bad-check split 3,7 pause 20ms on listen.2");
  EXPECT_TRUE(c.send.frame.bad_check);
  EXPECT_EQ(c.send.delivery.split_at, (std::vector<std::size_t>{3, 7}));
  EXPECT_EQ(c.send.delivery.pause, Nanos(20ms));
  EXPECT_FALSE(c.send.delivery.byte_by_byte);
  // The number after the dot picks one link of that side, which makes the scope One.
  EXPECT_EQ(c.send.on, (LinkSelector{LinkSelector::Scope::One, Side::Listen, 2}));

  // No number is given here: the word after the code is taken as a modifier. The interval of paced
  // lands in the same pause field that "pause" fills, and byte_by_byte tells the two apart.
  const Command paced = Parsed("send 60 paced 1ms on all");
  EXPECT_TRUE(paced.send.delivery.byte_by_byte);
  EXPECT_EQ(paced.send.delivery.pause, Nanos(1ms));
  EXPECT_EQ(paced.send.on.scope, LinkSelector::Scope::All);
  // A side without an index means the whole side; the index stays 0 and must still match, since
  // the selectors are compared whole.
  EXPECT_EQ(Parsed("close on connect").on,
            (LinkSelector{LinkSelector::Scope::Side, Side::Connect, 0}));
}

TEST(CommandTest, Expectations) {
  const Command c = Parsed("expect 60 100 within 50ms");
  EXPECT_EQ(c.kind, Command::Kind::Expect);
  EXPECT_FALSE(c.expect.nothing);
  EXPECT_EQ(c.expect.frame.code, "60");
  EXPECT_EQ(c.expect.frame.number, "100");
  EXPECT_EQ(c.expect.within, Nanos(50ms));

  // A missing number stays unset and is not filled with a default.
  const Command any = Parsed("expect DO on listen");
  EXPECT_EQ(any.expect.frame.number, std::nullopt);
  EXPECT_EQ(any.expect.within, Nanos(1s));  // the default
  EXPECT_EQ(any.expect.on.scope, LinkSelector::Scope::Side);

  const Command nothing = Parsed("expect nothing within 1s");
  EXPECT_TRUE(nothing.expect.nothing);
  EXPECT_EQ(nothing.expect.within, Nanos(1s));

  const Command data = Parsed("expect data 011xFM Y bad-check");
  EXPECT_EQ(data.expect.frame.kind, FrameKind::Data);
  EXPECT_EQ(data.expect.frame.payload, "011xFMY");
  EXPECT_TRUE(data.expect.frame.bad_check);

  // "bytes" is the expect form of raw: 41 is "A" and 0D the carriage return, kept as a Raw frame's
  // payload.
  EXPECT_EQ(Parsed("expect bytes 41 0D").expect.frame.payload, "A\r");
  EXPECT_EQ(Parsed("expect bytes 41 0D").expect.frame.kind, FrameKind::Raw);
}

TEST(CommandTest, OtherCommands) {
  EXPECT_EQ(Parsed("wait 100ms").wait, Nanos(100ms));
  EXPECT_EQ(Parsed("wait 1.5s").wait, Nanos(1500ms));
  EXPECT_EQ(Parsed("reset").kind, Command::Kind::Reset);
  EXPECT_EQ(Parsed("stop-reading on connect.1").kind, Command::Kind::StopReading);
  EXPECT_EQ(Parsed("resume-reading").kind, Command::Kind::ResumeReading);
  // An unquoted hash ends the command, so quit does not see "# done" as an extra word. The text
  // field still keeps the comment and loses only the blanks around the line.
  EXPECT_EQ(Parsed("  quit  # done").kind, Command::Kind::Quit);
  EXPECT_EQ(Parsed("  quit  # done").text, "quit  # done");
}

TEST(CommandTest, BlankLinesAndComments) {
  EXPECT_TRUE(std::holds_alternative<Blank>(ParseCommand("")));
  EXPECT_TRUE(std::holds_alternative<Blank>(ParseCommand("   \t")));
  EXPECT_TRUE(std::holds_alternative<Blank>(ParseCommand("# a comment")));
  // A hash inside quotes is text.
  EXPECT_EQ(Parsed(R"(data "a#b")").send.frame.payload, "a#b");
}

struct BadLine {
  const char* name;
  const char* line;
  const char* says;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadLine.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const BadLine& row, std::ostream* os) {
  *os << row.name;
}

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsRefusedWithAMessageThatNamesTheProblem) {
  const auto result = ParseCommand(GetParam().line);
  const auto* error = std::get_if<ParseError>(&result);
  // Must be the fatal form: the next line dereferences error.
  ASSERT_NE(error, nullptr) << GetParam().line;
  EXPECT_NE(error->message.find(GetParam().says), std::string::npos) << error->message;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. Some rows guard against lenient number reading: "+4" and "-0" would pass a
// reader that accepts signs, and 4294967296 is 2^32, which cut to 32 bits would be link 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadCommandLine,
    ::testing::Values(BadLine{"UnknownCommand", "sned 60", "unknown command 'sned'"},
                      BadLine{"CodeTooLong", "send 600", "'600' is not a command code"},
                      BadLine{"CodeMissing", "send", "command code"},
                      BadLine{"NumberTooLong", "send 60 1000", "'1000' is not a terminal number"},
                      BadLine{"WaitWithoutUnit", "wait 100", "'100' is not a duration"},
                      BadLine{"WaitWithoutDuration", "wait", "needs a duration"},
                      BadLine{"WithinWithoutUnit", "expect 60 within 5", "'5' is not a duration"},
                      BadLine{"UnknownModifier", "send 60 100 twise", "unknown word 'twise'"},
                      BadLine{"UnknownLink", "send 60 on server", "unknown link 'server'"},
                      BadLine{"OddHex", "raw 023", "'023' is not hex bytes"},
                      BadLine{"NotHex", "raw 0G", "'0G' is not hex bytes"},
                      BadLine{"NoBytes", "raw", "no bytes"},
                      BadLine{"SplitNotRising", "send 60 split 5,3", "rising offsets"},
                      BadLine{"SplitZero", "send 60 split 0", "rising offsets"},
                      BadLine{"PacedAndSplit", "send 60 paced 1ms split 4", "do not go together"},
                      BadLine{"UnclosedQuote", "data \"abc", "not closed"},
                      BadLine{"BadEscape", "data \"\\q\"", "unknown escape"},
                      BadLine{"QuitWithMore", "quit now", "quit takes nothing more"},
                      BadLine{"DataWithoutText", "data", "address and command"},
                      BadLine{"SplitWithASign", "send 60 split +4", "rising offsets"},
                      BadLine{"LinkIndexWithASign", "send 60 on connect.-0", "unknown link"},
                      BadLine{"LinkIndexBeyondInt", "send 60 on connect.4294967296",
                              "unknown link"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostileLine {
  const char* name;
  // Made when the test runs, not with the table: the table is made again in every test process
  // of the suite, and a line may be megabytes long.
  std::string (*line)();
  // A std::string and not a const char*, because a row may put its message together from pieces.
  std::string says;  // the message, whole
};

void PrintTo(const HostileLine& row, std::ostream* os) {
  *os << row.name;
}

class HostileCommandLine : public ::testing::TestWithParam<HostileLine> {};

// What a line refuses comes back escaped and cut: one short line of plain text.
TEST_P(HostileCommandLine, IsQuotedEscapedAndCutInTheMessage) {
  const auto result = ParseCommand(GetParam().line());
  const auto* error = std::get_if<ParseError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, GetParam().says);
}

// The ten megabytes of "x" come back as 40 and "...". The Nul row gives its length, 8, because a
// string built from the bare literal would end at "wait 1". In QuotedControlBytes the line holds
// the backslash escape as text: the parser decodes it to a control byte, and the message must
// escape it again. EscapeOfAControlByte has the real byte after the backslash.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostileCommandLine,
    ::testing::Values(
        HostileLine{"TenMegabyteWord", [] { return std::string(10 << 20, 'x'); },
                    "unknown command '" + std::string(40, 'x') +
                        "...' (send, data, raw, wait, expect, reset, close, stop-reading, "
                        "resume-reading, quit)"},
        HostileLine{"EscapeSequences",
                    [] { return std::string("send 60 100 \x1B]0;owned\x07\x1B[2J"); },
                    "unknown word '\\x1B]0;owned\\x07\\x1B[2J' (bad-check, twice, split, "
                    "paced, pause, on)"},
        HostileLine{"Nul", [] { return std::string("wait 1\0s", 8); },
                    "'1\\x00s' is not a duration (write 100ms, 1.5s, 250us)"},
        HostileLine{"QuotedControlBytes", [] { return std::string("send 60 \"\\x1B[2J\""); },
                    "'\\x1B[2J' is not a terminal number (-99 to 999, or three characters)"},
        HostileLine{"EscapeOfAControlByte", [] { return std::string("data \"\\\x1B\""); },
                    "unknown escape: \\ before '\\x1B' (use \\xHH, \\\" or \\\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Comments and blank lines yield no entry but still count: of the four lines in the first script,
// entries come from 2 and 4. The second script has two bad lines, 3 and 4, and only the first is
// reported. Its lines end in \r\n, and the message quotes '100' without the \r.
TEST(ScriptTest, KeepsLineNumbersAndStopsAtTheFirstBadLine) {
  const auto good = ParseScript("# check\nsend xy 100\n\nexpect 60 100 within 50ms\n");
  const auto* lines = std::get_if<std::vector<ScriptLine>>(&good);
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].line, 2);
  EXPECT_EQ((*lines)[1].line, 4);
  EXPECT_EQ((*lines)[1].command.kind, Command::Kind::Expect);

  const auto bad = ParseScript("send xy 100\r\nwait 1s\r\nwait 100\r\nsned\r\n");
  const auto* error = std::get_if<ScriptError>(&bad);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 3);
  EXPECT_NE(error->message.find("'100' is not a duration"), std::string::npos);
}

TEST(SendCommandTest, OnlySendingCommands) {
  EXPECT_TRUE(std::holds_alternative<SendCommand>(ParseSendCommand("send 60")));
  EXPECT_TRUE(std::holds_alternative<SendCommand>(ParseSendCommand("raw 41")));
  // "wait 1s" is a good line for ParseCommand but sends nothing, so it is an error here. So is the
  // empty line, which ParseCommand takes as Blank.
  EXPECT_TRUE(std::holds_alternative<ParseError>(ParseSendCommand("wait 1s")));
  EXPECT_TRUE(std::holds_alternative<ParseError>(ParseSendCommand("")));
}

}  // namespace
