/*
 * Runs command lines through ParseOptions and checks the three outcomes: settings to run with, the
 * help text, or an error message. Accepted lines go through Good, which reports an unexpected
 * refusal with its text and hands back the settings. Refused lines sit in two tables: BadOptions
 * looks for a telling fragment of the message, while HostileOptions compares the message whole,
 * because there the quoting itself is under test. Each parse starts from its own argument list, so
 * the tests share no state and can run in any order.
 */
#include "terminal/options.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A command line starts with the program's name, so it is put in front here and the rows list only
// what an operator would type after it.
ParsedOptions Parse(QStringList arguments) {
  arguments.prepend("vorn-terminal");
  return ParseOptions(arguments);
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the test
// goes on with whatever settings came back, so optional links are asserted before they are
// dereferenced in the longer tests.
Settings Good(const QStringList& arguments) {
  const ParsedOptions parsed = Parse(arguments);
  EXPECT_EQ(parsed.outcome, ParsedOptions::Outcome::Run) << parsed.text;
  return parsed.settings;
}

TEST(OptionsTest, WithoutLinkOptionsBothLinksOpenAtTheirDefaults) {
  const Settings s = Good({});
  ASSERT_TRUE(s.connect && s.listen);
  EXPECT_EQ(s.connect->host, "127.0.0.1");
  EXPECT_EQ(s.connect->port, 30000);
  EXPECT_EQ(s.listen->host, "");
  EXPECT_EQ(s.listen->port, 5000);
  EXPECT_EQ(s.terminals, 1);
  EXPECT_EQ(s.connects_at_once, 256);
  EXPECT_EQ(s.number, 100);
  EXPECT_FALSE(s.send);
  EXPECT_FALSE(s.answer_doors);
  EXPECT_EQ(s.format, OutputFormat::Text);
}

TEST(OptionsTest, OneLinkOptionOpensOnlyThatLink) {
  // Naming one link switches off the default of the other, so a run with --connect alone does not
  // also occupy a listening port. Replay differs: it keeps both links.
  const Settings connect = Good({"--connect", "10.1.2.3:4000"});
  ASSERT_TRUE(connect.connect);
  EXPECT_FALSE(connect.listen);
  EXPECT_EQ(connect.connect->host, "10.1.2.3");
  EXPECT_EQ(connect.connect->port, 4000);
  // A bare port is enough; the host then falls back to the loopback address.
  EXPECT_EQ(Good({"--connect", "4001"}).connect->host, "127.0.0.1");

  const Settings listen = Good({"--listen", "127.0.0.1:0"});
  EXPECT_FALSE(listen.connect);
  EXPECT_EQ(listen.listen->host, "127.0.0.1");
  // Port 0 is valid for listening, where it asks the system for a free port.
  EXPECT_EQ(listen.listen->port, 0);
}

TEST(OptionsTest, LoadAndBehaviour) {
  const Settings s = Good({"--connect",
                           "127.0.0.1:30000",
                           "--terminals",
                           "10000",
                           "--connects-at-once",
                           "all",
                           "--number",
                           "7",
                           "--send",
                           "send 60 paced 1ms",
                           "--every",
                           "1s",
                           "--count",
                           "3",
                           "--doors",
                           "answer",
                           "--reset-after",
                           "10",
                           "--close-after",
                           "2.5s",
                           "--stop-reading-after",
                           "500ms",
                           "--json",
                           "--quiet",
                           "--duration",
                           "1m"});
  EXPECT_EQ(s.terminals, 10000);
  // "all" is resolved during parsing to the number of terminals, here 10000, so later code sees a
  // plain count.
  EXPECT_EQ(s.connects_at_once, 10000);
  // A given number is kept as it is, even above the number of terminals, which is 1 here by
  // default.
  EXPECT_EQ(Good({"--connect", "4000", "--connects-at-once", "50"}).connects_at_once, 50);
  EXPECT_EQ(s.number, 7);
  ASSERT_TRUE(s.send);
  // The value of --send is a whole script command, so its pacing arrives in the delivery part and
  // needs no option of its own.
  EXPECT_EQ(s.send->frame.code, "60");
  EXPECT_TRUE(s.send->delivery.byte_by_byte);
  EXPECT_EQ(s.every, Nanos(1s));
  EXPECT_EQ(s.count, 3);
  EXPECT_TRUE(s.answer_doors);
  // The form of the value picks the kind of trigger: a bare number such as 10 counts frames, while
  // a number with a unit such as 2.5s is a time, 2500 ms.
  EXPECT_EQ(s.reset.kind, Trigger::Kind::AfterFrames);
  EXPECT_EQ(s.reset.frames, 10u);
  EXPECT_EQ(s.close.kind, Trigger::Kind::AfterTime);
  EXPECT_EQ(s.close.after, Nanos(2500ms));
  EXPECT_EQ(s.stop_reading.after, Nanos(500ms));
  EXPECT_EQ(s.format, OutputFormat::Json);
  EXPECT_TRUE(s.quiet);
  EXPECT_EQ(s.duration, Nanos(60s));
}

TEST(OptionsTest, NumbersTakeASignOnlyWhereNegativeMakesSense) {
  EXPECT_EQ(Good({"--number", "+7"}).number, 7);
  EXPECT_EQ(Good({"--number", "-5"}).number, -5);
  // Leading zeros are accepted and change nothing: 007 is port 7.
  EXPECT_EQ(Good({"--listen", "007"}).listen->port, 7);
  // The longest run that still fits: 1281023 hours is under 146 years, 1281024 is not.
  EXPECT_EQ(Good({"--send", "send 60", "--every", "1h", "--count", "1281023"}).count, 1281023);
}

TEST(OptionsTest, ReplayOpensBothLinksAtTheirDefaultsUnlessGiven) {
  const Settings s = Good({"--replay", "site.pcapng"});
  ASSERT_TRUE(s.replay && s.connect && s.listen);
  EXPECT_EQ(*s.replay, "site.pcapng");
  EXPECT_EQ(s.connect->host, "127.0.0.1");
  EXPECT_EQ(s.connect->port, 30000);
  EXPECT_EQ(s.listen->port, 5000);
  // The site's ports say which ports the recording used and are kept apart from the ports opened
  // now, though their defaults are the same numbers.
  EXPECT_EQ(s.site.site_server_port, 30000);
  EXPECT_EQ(s.site.site_client_port, 5000);
  EXPECT_EQ(s.speed.factor, 1);
  EXPECT_FALSE(s.speed.max);
  EXPECT_TRUE(s.compare);

  const Settings given = Good({"--replay", "x.log", "--connect", "10.0.0.1:31000",
                               "--site-server-port", "4000", "--site-client-port", "4001",
                               "--speed", "max", "--compare", "none", "--linger", "2s", "--json"});
  // The port to connect to and the site's server port are both given and differ, 31000 and 4000,
  // so a mix-up of the two would show.
  EXPECT_EQ(given.connect->port, 31000);
  EXPECT_EQ(given.listen->port, 5000);  // still opened: the file may have a client link
  EXPECT_EQ(given.site.site_server_port, 4000);
  EXPECT_EQ(given.site.site_client_port, 4001);
  EXPECT_TRUE(given.speed.max);
  EXPECT_FALSE(given.compare);
  EXPECT_EQ(given.linger, 2s);
  EXPECT_EQ(given.format, OutputFormat::Json);
  // 2.5 has an exact binary form, so plain equality is enough for this factor.
  EXPECT_EQ(Good({"--replay", "x", "--speed", "2.5"}).speed.factor, 2.5);
}

TEST(OptionsTest, HelpShowsAnExampleOfEveryMode) {
  const ParsedOptions parsed = Parse({"--help"});
  ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Help);
  // Each fragment is searched for on its own, so their order in the help is free, but rewording
  // one of them means changing this list as well.
  for (const char* part :
       {"Usage: vorn-terminal", "--connect", "--listen", "--terminals", "Interactive",
        "--script check.vt", "--terminals 10000", "--connects-at-once all",
        "--doors answer --reset-after", "bad-check", "paced 1ms", "--json", "expect nothing within",
        "--replay site.pcapng", "--speed max", "Exit codes"})
    EXPECT_NE(parsed.text.find(part), std::string::npos) << part;
}

// One refused command line with a fragment its message must contain. The name becomes part of the
// test's name, so it must be unique in the table and hold only characters GoogleTest accepts
// there.
struct BadArguments {
  const char* name;
  QStringList arguments;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row by its name instead
// of dumping its bytes.
void PrintTo(const BadArguments& row, std::ostream* os) {
  *os << row.name;
}

class BadOptions : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BadOptions, AreRefusedWithAClearMessage) {
  const ParsedOptions parsed = Parse(GetParam().arguments);
  // Stops here if the line was accepted or gave help, since the text would then not be an error
  // message to search.
  ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Error);
  EXPECT_NE(parsed.text.find(GetParam().says), std::string::npos) << parsed.text;
}

// A row adds the options its faulty value depends on, so that the intended rule refuses it and not
// an earlier one: --terminals +2 comes with --connect. The count rows sit at the edges of signed
// 64-bit numbers. 9223372036854775807 still parses and fails only when multiplied by --every,
// while one more is no count at all. 92233720368548 sends 1us apart last about three years, which
// is allowed, but times 100000 terminals they make 9223372036854800000, just over the limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadOptions,
    ::testing::Values(
        BadArguments{"UnknownOption", {"--frobnicate"}, "frobnicate"},
        BadArguments{"MissingValue", {"--connect"}, "connect"},
        BadArguments{"PortOutOfRange", {"--connect", "127.0.0.1:70000"}, "HOST:PORT"},
        BadArguments{"PortNotNumber", {"--listen", "five"}, "'five' is not a port"},
        BadArguments{"TerminalsZero", {"--terminals", "0"}, "1 to 100000"},
        BadArguments{"ConnectsAtOnceZero", {"--connects-at-once", "0"}, "1 to 100000 or all"},
        BadArguments{"ConnectsAtOnceWord", {"--connects-at-once", "many"}, "1 to 100000 or all"},
        BadArguments{"TerminalsWithoutConnect",
                     {"--listen", "5000", "--terminals", "2"},
                     "--terminals needs --connect"},
        BadArguments{"NumberTooLarge", {"--number", "1000"}, "-99 to 999"},
        BadArguments{"BadSend", {"--send", "send 6"}, "--send: '6' is not a command code"},
        BadArguments{"SendThatIsNotASend", {"--send", "wait 1s"}, "not a sending command"},
        BadArguments{"EveryWithoutUnit", {"--send", "send 60", "--every", "1"}, "duration"},
        BadArguments{"CountWithoutSend", {"--count", "3"}, "need --send"},
        BadArguments{"CountWithoutEvery", {"--send", "send 60", "--count", "3"}, "needs --every"},
        BadArguments{"DoorsOther", {"--doors", "maybe"}, "answer or silent"},
        BadArguments{"ResetAfterNothing", {"--reset-after", "soon"}, "a time"},
        BadArguments{"Positional", {"extra"}, "unexpected argument 'extra'"},
        // One rule for whole numbers: digits, a sign only where a negative value makes sense.
        BadArguments{"PortWithASign", {"--listen", "-0"}, "'-0' is not a port"},
        BadArguments{"PortInHex", {"--connect", "127.0.0.1:0x50"}, "HOST:PORT"},
        BadArguments{"TerminalsWithAPlus", {"--connect", "1", "--terminals", "+2"}, "1 to 100000"},
        BadArguments{"CountWithABlank",
                     {"--send", "send 60", "--every", "1s", "--count", " 3"},
                     "a count of 1 or more"},
        BadArguments{"FramesWithASign", {"--close-after", "+3"}, "a time"},
        // Counted and timed in signed 64-bit numbers: what would overflow is refused.
        BadArguments{"CountTimesEvery",
                     {"--send", "send 60", "--every", "1s", "--count", "9223372036854775807"},
                     "--count 9223372036854775807 times --every 1s is longer than 146 years"},
        BadArguments{"CountTimesEveryJustOver",
                     {"--send", "send 60", "--every", "1h", "--count", "1281024"},
                     "is longer than 146 years"},
        BadArguments{"CountTimesTerminals",
                     {"--connect", "1", "--terminals", "100000", "--send", "send 60", "--every",
                      "1us", "--count", "92233720368548"},
                     "--count 92233720368548 times --terminals 100000 is more sends than can be "
                     "counted"},
        BadArguments{
            "EveryBeyondTheClock", {"--send", "send 60", "--every", "1300000h"}, "a duration"},
        BadArguments{"ReplayWithSend",
                     {"--replay", "f", "--send", "send 60"},
                     "--send cannot go with --replay"},
        BadArguments{"ReplayWithScript", {"--replay", "f", "--script", "s"}, "--script cannot go"},
        BadArguments{"SpeedWithoutReplay", {"--speed", "2"}, "--speed needs --replay"},
        BadArguments{"SpeedZero", {"--replay", "f", "--speed", "0"}, "a factor above 0"},
        BadArguments{"SpeedNegative", {"--replay", "f", "--speed", "-1"}, "a factor above 0"},
        BadArguments{"SpeedWord", {"--replay", "f", "--speed", "fast"}, "a factor above 0"},
        // Beyond a double's range either way: refused, never thrown.
        BadArguments{"SpeedOf400Digits",
                     {"--replay", "f", "--speed", QString(400, '9')},
                     "a factor above 0, at most 1000000"},
        BadArguments{"SpeedBelowTheLeastDouble",
                     {"--replay", "f", "--speed", "0." + QString(330, '0') + "1"},
                     "a factor above 0, at most 1000000"},
        BadArguments{"SitePortZero", {"--replay", "f", "--site-server-port", "0"}, "a port"},
        BadArguments{"CompareOther", {"--replay", "f", "--compare", "all"}, "answers or none"},
        BadArguments{"CountBeyondTheRange",
                     {"--send", "send 60", "--every", "1s", "--count", "9223372036854775808"},
                     "a count of 1 or more"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused command line whose value carries control characters or is very long, with the exact
// message expected for it.
struct HostileArguments {
  const char* name;
  // Made when the test runs, not with the table: the table is made again in every test process
  // of the suite, and a value may be megabytes long.
  QStringList (*arguments)();
  // Owns its text because some rows build the message by joining strings; a plain pointer into
  // such a temporary would dangle.
  std::string says;  // the message, whole
};

void PrintTo(const HostileArguments& row, std::ostream* os) {
  *os << row.name;
}

// Kept apart from BadOptions because the rows have another type and the comparison is stricter.
class HostileOptions : public ::testing::TestWithParam<HostileArguments> {};

// What an option refuses comes back escaped and cut: one short line of plain text.
TEST_P(HostileOptions, AreQuotedEscapedAndCutInTheMessage) {
  const ParsedOptions parsed = Parse(GetParam().arguments());
  ASSERT_EQ(parsed.outcome, ParsedOptions::Outcome::Error);
  // Equality matters here: a search for a fragment would still pass if the raw value followed its
  // escaped form.
  EXPECT_EQ(parsed.text, GetParam().says);
}

// The rows cover an option's value, an unknown option's name and a stray argument, since each is
// quoted in a different message. Control characters must come back as visible text, the escape
// character as a backslash followed by x1B, so that printing the message cannot drive the
// operator's terminal.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostileOptions,
    ::testing::Values(
        HostileArguments{"EscapeSequence",
                         [] {
                           return QStringList{"--listen", "\x1B]0;owned\x07"};
                         },
                         "--listen: '\\x1B]0;owned\\x07' is not a port (5000) or ADDRESS:PORT"},
        HostileArguments{
            "OverlongValue",
            [] {
              // 10 << 20 is 10485760 characters, of which the message keeps the first 40 and then
              // three dots.
              return QStringList{"--every", QString(10 << 20, 'x')};
            },
            "--every: '" + std::string(40, 'x') + "...' is not a duration (100ms, 1s, 2m)"},
        HostileArguments{"OverlongUnknownOption",
                         [] { return QStringList{"--" + QString(10 << 20, 'x')}; },
                         "unknown option '" + std::string(40, 'x') + "...'"},
        HostileArguments{"EscapeInUnknownOption", [] { return QStringList{"--\x1B[2J"}; },
                         "unknown option '\\x1B[2J'"},
        HostileArguments{"EscapeInAnArgument", [] { return QStringList{"\x1B[2J"}; },
                         "unexpected argument '\\x1B[2J'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
