// The console's command line: parsed directly and applied to the real window (given to the real
// program in command_line_linux_test.cpp).
#include "window/command_line.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <map>
#include <string>

#include "connections/socket_components.h"
#include "console_fixture.h"
#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/socket_helpers.h"

namespace {

using Outcome = ParsedCommandLine::Outcome;
using Options = CommandLineOptions;

// Builds the expected rule with the same parser the command line is expected to agree with, so
// these tests compare rules and leave the grammar itself to others. The text must be a rule that
// parses: std::get throws std::bad_variant_access for a refused one, and the test then fails
// instead of comparing nonsense.
FaultRule ParsedRule(std::string_view text) {
  return std::get<FaultRule>(ParseFaultRule(text));
}

// The options as they start, with what `set` changes.
Options With(void (*set)(Options&)) {
  // Starting from the defaults means a row names just what its arguments change. A parse that also
  // disturbed some other compared field would then fail that row. The parameter is a plain
  // function pointer, so a lambda passed here cannot capture anything.
  Options options;
  set(options);
  return options;
}

// One case of the table: the arguments to parse and what must come back. Which members are checked
// depends on the outcome, as the switch in the test body shows.
struct CommandLineRow {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Without the program name, which the test body puts in front.
  QStringList arguments;
  Outcome outcome;
  Options options;       // when the console runs
  const char* text_has;  // in the help, version or error text
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as the row. Without it a failure would show the row as raw bytes instead of its name.
void PrintTo(const CommandLineRow& row, std::ostream* os) {
  *os << row.name;
}

// Has no state of its own; it exists to tie the row type to the parameterized test and to the
// table that feeds it.
class CommandLine : public ::testing::TestWithParam<CommandLineRow> {};

// Runs once for each row. The outcome and the text are checked for every row, and then come the
// checks that make sense for that outcome alone.
TEST_P(CommandLine, ParsesAsTheRowSays) {
  const CommandLineRow& row = GetParam();
  // The parser takes the list in the shape of argv, with the program's name first, so a row's
  // first argument lands at index 1.
  const ParsedCommandLine parsed = ParseCommandLine(QStringList{"vorn-comm-test"} + row.arguments);
  // The parser's text is streamed into the failure message because it says why an argument was
  // refused when a row expected the console to run.
  EXPECT_EQ(parsed.outcome, row.outcome) << parsed.text.toStdString();
  EXPECT_TRUE(parsed.text.contains(QString::fromUtf8(row.text_has))) << parsed.text.toStdString();
  // Switches on the outcome the row expects, not on the one parsed. A mismatch is already reported
  // above, and the checks below still show how far the result is from the expected one.
  switch (row.outcome) {
    case Outcome::Run:
      EXPECT_TRUE(parsed.options == row.options);
      // The comparison above can only report false. This one prints both numbers when the
      // scrollback is what differs.
      EXPECT_EQ(parsed.options.scrollback_chars, row.options.scrollback_chars);
      break;
    case Outcome::Error:
      // A refused command line exits with 2, which lets a calling script tell it from help and
      // version, which exit with 0.
      EXPECT_EQ(parsed.exit_code, 2);
      break;
    // Help and Version: the console does not run, but nothing went wrong, so the exit code is
    // success.
    default:
      EXPECT_EQ(parsed.exit_code, 0);
  }
}

// Rows that run state the resulting options; refused rows state a piece of the error. Character
// positions in fault errors count from 1: in 'on do smash' the word 'smash' starts at 7, and 'drop
// every' has ten characters, so the missing number is reported at 11. The large numbers probe the
// integer edges: 99999999999999 shifted left by 20 is past what a qint64 holds, and
// 18446744073709551615 is the largest unsigned 64-bit value, so one more must be refused instead
// of wrapping to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        CommandLineRow{"no_options_start_as_ever", {}, Outcome::Run, {}, ""},
        CommandLineRow{"scrollback_in_mi_characters",
                       {"--scrollback", "5"},
                       Outcome::Run,
                       With([](Options& o) { o.scrollback_chars = qint64{5} << 20; }),
                       ""},
        CommandLineRow{"scrollback_with_equals",
                       {"--scrollback=1"},
                       Outcome::Run,
                       With([](Options& o) { o.scrollback_chars = qint64{1} << 20; }),
                       ""},
        CommandLineRow{"scrollback_zero_is_no_limit",
                       {"--scrollback", "0"},
                       Outcome::Run,
                       With([](Options& o) { o.scrollback_chars = 0; }),
                       ""},
        CommandLineRow{"help_lists_the_scrollback", {"--help"}, Outcome::Help, {}, "--scrollback"},
        CommandLineRow{"version", {"--version"}, Outcome::Version, {}, kConsoleVersion},
        CommandLineRow{"negative_scrollback", {"--scrollback", "-1"}, Outcome::Error, {}, "'-1'"},
        CommandLineRow{"word_for_scrollback",
                       {"--scrollback", "lots"},
                       Outcome::Error,
                       {},
                       "whole number of Mi characters"},
        CommandLineRow{"scrollback_too_large",
                       {"--scrollback", "99999999999999"},
                       Outcome::Error,
                       {},
                       "'99999999999999'"},
        CommandLineRow{
            "scrollback_without_value", {"--scrollback"}, Outcome::Error, {}, "scrollback"},
        CommandLineRow{"unknown_option", {"--fast"}, Outcome::Error, {}, "fast"},
        CommandLineRow{"stray_argument", {"extra"}, Outcome::Error, {}, "'extra'"},
        // The fields and boxes.
        CommandLineRow{"server_port",
                       {"--server-port", "4000"},
                       Outcome::Run,
                       With([](Options& o) { o.server_port = "4000"; }),
                       ""},
        CommandLineRow{"server_port_written_plainly",
                       {"--server-port=04000"},
                       Outcome::Run,
                       With([](Options& o) { o.server_port = "4000"; }),
                       ""},
        CommandLineRow{"client_address_and_port",
                       {"--client", "192.168.0.10:5001"},
                       Outcome::Run,
                       With([](Options& o) {
                         // One option fills two fields: the argument is split at the colon, and
                         // both halves stay text because they end up in two separate edits of the
                         // window.
                         o.client_address = "192.168.0.10";
                         o.client_port = "5001";
                       }),
                       ""},
        CommandLineRow{"main_terminal",
                       {"--main-terminal", "7"},
                       Outcome::Run,
                       With([](Options& o) { o.main_terminal = "7"; }),
                       ""},
        CommandLineRow{"negative_main_terminal",
                       {"--main-terminal", "-99"},
                       Outcome::Run,
                       With([](Options& o) { o.main_terminal = "-99"; }),
                       ""},
        CommandLineRow{"sub_terminal_in_hex_as_the_field_reads_it",
                       {"--sub-terminal", "$FF"},
                       Outcome::Run,
                       With([](Options& o) { o.sub_terminal = "$FF"; }),
                       ""},
        CommandLineRow{"send_delay",
                       {"--send-delay", "20"},
                       Outcome::Run,
                       With([](Options& o) { o.send_delay = "20"; }),
                       ""},
        CommandLineRow{"send_delay_zero",
                       {"--send-delay", "0"},
                       Outcome::Run,
                       With([](Options& o) { o.send_delay = "0"; }),
                       ""},
        CommandLineRow{"send_delay_most",
                       {"--send-delay", "1000"},
                       Outcome::Run,
                       With([](Options& o) { o.send_delay = "1000"; }),
                       ""},
        CommandLineRow{"auto_ack",
                       {"--auto-ack"},
                       Outcome::Run,
                       With([](Options& o) { o.auto_ack = true; }),
                       ""},
        CommandLineRow{"auto_ack_twice",
                       {"--auto-ack", "--auto-ack"},
                       Outcome::Run,
                       With([](Options& o) { o.auto_ack = true; }),
                       ""},
        CommandLineRow{"no_auto_ack",
                       {"--no-auto-ack"},
                       Outcome::Run,
                       With([](Options& o) { o.auto_ack = false; }),
                       ""},
        CommandLineRow{"auto_open",
                       {"--auto-open"},
                       Outcome::Run,
                       With([](Options& o) { o.auto_open = true; }),
                       ""},
        CommandLineRow{"auto_close",
                       {"--auto-close"},
                       Outcome::Run,
                       With([](Options& o) { o.auto_close = true; }),
                       ""},
        CommandLineRow{"start_server",
                       {"--start-server"},
                       Outcome::Run,
                       With([](Options& o) { o.start_server = true; }),
                       ""},
        CommandLineRow{"connect",
                       {"--connect"},
                       Outcome::Run,
                       With([](Options& o) { o.connect = true; }),
                       ""},
        CommandLineRow{"memo_origin",
                       {"--memo-origin"},
                       Outcome::Run,
                       With([](Options& o) { o.memo_origin = true; }),
                       ""},
        CommandLineRow{"log",
                       {"--log", "/var/log/lab.log"},
                       Outcome::Run,
                       With([](Options& o) { o.log_path = "/var/log/lab.log"; }),
                       ""},
        CommandLineRow{"pcap",
                       {"--pcap", "/var/log/lab.pcapng"},
                       Outcome::Run,
                       With([](Options& o) { o.pcap_path = "/var/log/lab.pcapng"; }),
                       ""},
        CommandLineRow{"a_whole_lab_set_up",
                       {"--server-port", "30001", "--start-server", "--client", "10.0.0.7:5000",
                        "--connect", "--main-terminal", "123", "--sub-terminal", "124",
                        "--send-delay", "3", "--no-auto-ack", "--auto-open", "--auto-close",
                        "--log", "lab.log", "--scrollback", "2"},
                       Outcome::Run,
                       With([](Options& o) {
                         // The argument counts units of 2^20 characters while the option holds
                         // characters, so 2 becomes 2,097,152. The qint64 on the left makes the
                         // shift 64 bits wide, which larger values would need.
                         o.scrollback_chars = qint64{2} << 20;
                         // Kept as text, like the other values meant for an edit. Ports and delays
                         // are written plainly, so other rows expect 04000 to give "4000" and 010
                         // to give "10", while a terminal number such as "$FF" or "+12" stays
                         // exactly as typed.
                         o.server_port = "30001";
                         o.client_address = "10.0.0.7";
                         o.client_port = "5000";
                         o.main_terminal = "123";
                         o.sub_terminal = "124";
                         o.send_delay = "3";
                         // Comes from --no-auto-ack. Giving both this switch and --auto-ack is an
                         // error in either order, as two later rows check, so the last one does
                         // not simply win.
                         o.auto_ack = false;
                         o.auto_open = true;
                         o.auto_close = true;
                         o.start_server = true;
                         o.connect = true;
                         // A relative name is kept as given; parsing does not turn it into a full
                         // path.
                         o.log_path = "lab.log";
                       }),
                       ""},
        CommandLineRow{"language_english",
                       {"--language", "en"},
                       Outcome::Run,
                       With([](Options& o) { o.language = Language::English; }),
                       ""},
        CommandLineRow{"language_korean",
                       {"--language=ko"},
                       Outcome::Run,
                       With([](Options& o) { o.language = Language::Korean; }),
                       ""},
        CommandLineRow{"faults_in_the_order_given",
                       {"--fault", "on ack drop every 2", "--fault-seed", "7", "--fault=nak"},
                       Outcome::Run,
                       With([](Options& o) {
                         // The option may be repeated, and its rules keep the order of the command
                         // line even with another option between them and with both spellings,
                         // "--fault X" and "--fault=X".
                         o.faults = {ParsedRule("on ack drop every 2"), ParsedRule("nak")};
                         o.fault_seed = 7;
                       }),
                       ""},
        CommandLineRow{"fault_seed_at_its_limit",
                       {"--fault-seed", "18446744073709551615"},
                       Outcome::Run,
                       With([](Options& o) { o.fault_seed = 18446744073709551615u; }),
                       ""},
        CommandLineRow{"fault_seed_of_nineteen_digits",
                       {"--fault-seed", "9223372036854775807"},
                       Outcome::Run,
                       With([](Options& o) { o.fault_seed = 9223372036854775807u; }),
                       ""},
        // Values refused.
        CommandLineRow{"fault_with_an_unknown_action",
                       {"--fault", "on do smash"},
                       Outcome::Error,
                       {},
                       "--fault: cannot read the fault rule 'on do smash' at character 7: "
                       "expected drop, nak, delay, bad-check, cut, twice or pause, not 'smash'"},
        CommandLineRow{"fault_cut_short",
                       {"--fault", "drop every"},
                       Outcome::Error,
                       {},
                       "at character 11: expected a whole number, 1 or more, found the end"},
        CommandLineRow{"fault_escaped_and_cut",
                       {"--fault", QString("delay 1x\x1B") + QString(60, 'a')},
                       Outcome::Error,
                       {},
                       "'delay 1x\\x1Baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' at character 7"},
        CommandLineRow{"a_bad_fault_after_a_good_one",
                       {"--fault", "drop", "--fault", "drop for 1234"},
                       Outcome::Error,
                       {},
                       "at character 10"},
        CommandLineRow{
            "fault_seed_negative", {"--fault-seed", "-1"}, Outcome::Error, {}, "--fault-seed"},
        // Twenty digits are a whole number too, up to the largest seed.
        CommandLineRow{"fault_seed_largest",
                       {"--fault-seed", "18446744073709551615"},
                       Outcome::Run,
                       With([](Options& o) { o.fault_seed = 18446744073709551615u; }),
                       ""},
        CommandLineRow{"fault_seed_past_its_limit",
                       {"--fault-seed", "18446744073709551616"},
                       Outcome::Error,
                       {},
                       "--fault-seed wants a whole number, 0 to 18446744073709551615, not "
                       "'18446744073709551616'"},
        CommandLineRow{
            "language_without_translation", {"--language", "fr"}, Outcome::Error, {}, "'fr'"},
        CommandLineRow{"language_as_a_locale",
                       {"--language", "en_US"},
                       Outcome::Error,
                       {},
                       "--language wants en or ko"},
        CommandLineRow{"server_port_zero", {"--server-port", "0"}, Outcome::Error, {}, "'0'"},
        CommandLineRow{
            "server_port_too_large", {"--server-port", "65536"}, Outcome::Error, {}, "1 to 65535"},
        CommandLineRow{"server_port_word", {"--server-port", "http"}, Outcome::Error, {}, "'http'"},
        CommandLineRow{"server_port_negative", {"--server-port", "-1"}, Outcome::Error, {}, "'-1'"},
        CommandLineRow{
            "server_port_without_value", {"--server-port"}, Outcome::Error, {}, "server-port"},
        CommandLineRow{"client_host_name",
                       {"--client", "localhost:5000"},
                       Outcome::Error,
                       {},
                       "dotted IPv4 address and a port"},
        CommandLineRow{
            "client_without_port", {"--client", "10.0.0.7"}, Outcome::Error, {}, "'10.0.0.7'"},
        CommandLineRow{"client_port_too_large",
                       {"--client", "10.0.0.7:70000"},
                       Outcome::Error,
                       {},
                       "'10.0.0.7:70000'"},
        CommandLineRow{"client_octet_too_large",
                       {"--client", "10.0.0.256:5000"},
                       Outcome::Error,
                       {},
                       "'10.0.0.256:5000'"},
        CommandLineRow{
            "client_ipv6", {"--client", "::1:5000"}, Outcome::Error, {}, "dotted IPv4 address"},
        CommandLineRow{"main_terminal_four_characters",
                       {"--main-terminal", "1000"},
                       Outcome::Error,
                       {},
                       "at most three characters"},
        CommandLineRow{
            "main_terminal_word", {"--main-terminal", "abc"}, Outcome::Error, {}, "'abc'"},
        CommandLineRow{"sub_terminal_leading_zero_too_long",
                       {"--sub-terminal", "0110"},
                       Outcome::Error,
                       {},
                       "'0110'"},
        CommandLineRow{
            "sub_terminal_empty", {"--sub-terminal="}, Outcome::Error, {}, "--sub-terminal"},
        CommandLineRow{
            "send_delay_too_large", {"--send-delay", "1001"}, Outcome::Error, {}, "0 to 1000"},
        CommandLineRow{"send_delay_negative", {"--send-delay", "-1"}, Outcome::Error, {}, "'-1'"},
        CommandLineRow{"send_delay_word", {"--send-delay", "fast"}, Outcome::Error, {}, "'fast'"},
        CommandLineRow{"auto_ack_and_no_auto_ack",
                       {"--auto-ack", "--no-auto-ack"},
                       Outcome::Error,
                       {},
                       "contradict"},
        CommandLineRow{"no_auto_ack_and_auto_ack",
                       {"--no-auto-ack", "--auto-ack"},
                       Outcome::Error,
                       {},
                       "contradict"},
        CommandLineRow{"log_without_a_name", {"--log="}, Outcome::Error, {}, "--log wants a file"},
        // One rule for every integer option: decimal digits only.
        CommandLineRow{"send_delay_leading_zero",
                       {"--send-delay", "010"},
                       Outcome::Run,
                       With([](Options& o) { o.send_delay = "10"; }),
                       ""},
        CommandLineRow{
            "scrollback_leading_blank", {"--scrollback", " 5"}, Outcome::Error, {}, "' 5'"},
        CommandLineRow{
            "scrollback_trailing_blank", {"--scrollback", "5 "}, Outcome::Error, {}, "'5 '"},
        CommandLineRow{"scrollback_plus", {"--scrollback", "+5"}, Outcome::Error, {}, "'+5'"},
        CommandLineRow{
            "server_port_leading_blank", {"--server-port", " 80"}, Outcome::Error, {}, "' 80'"},
        CommandLineRow{"server_port_plus", {"--server-port", "+80"}, Outcome::Error, {}, "'+80'"},
        CommandLineRow{"send_delay_plus", {"--send-delay", "+5"}, Outcome::Error, {}, "'+5'"},
        CommandLineRow{
            "send_delay_leading_blank", {"--send-delay", " 5"}, Outcome::Error, {}, "' 5'"},
        CommandLineRow{"send_delay_in_hex", {"--send-delay", "$10"}, Outcome::Error, {}, "'$10'"},
        CommandLineRow{
            "client_port_plus", {"--client", "10.0.0.7:+80"}, Outcome::Error, {}, "'10.0.0.7:+80'"},
        CommandLineRow{"client_port_leading_blank",
                       {"--client", "10.0.0.7: 80"},
                       Outcome::Error,
                       {},
                       "'10.0.0.7: 80'"},
        // The terminal numbers keep their fields' rule.
        CommandLineRow{"main_terminal_with_plus_as_the_field_reads_it",
                       {"--main-terminal", "+12"},
                       Outcome::Run,
                       With([](Options& o) { o.main_terminal = "+12"; }),
                       ""},
        // A negative value after an option is its value, judged like any other.
        CommandLineRow{
            "send_delay_negative_apart", {"--send-delay", "-10"}, Outcome::Error, {}, "'-10'"},
        CommandLineRow{
            "send_delay_negative_assigned", {"--send-delay=-10"}, Outcome::Error, {}, "'-10'"},
        CommandLineRow{"main_terminal_negative_four_characters",
                       {"--main-terminal", "-100"},
                       Outcome::Error,
                       {},
                       "'-100'"},
        CommandLineRow{
            "server_port_negative_apart", {"--server-port", "-80"}, Outcome::Error, {}, "'-80'"},
        CommandLineRow{"log_named_like_an_option",
                       {"--log", "-platform"},
                       Outcome::Run,
                       With([](Options& o) { o.log_path = "-platform"; }),
                       ""},
        CommandLineRow{"qt_options_set_apart",
                       {"-platform", "offscreen", "--send-delay", "5", "-reverse"},
                       Outcome::Run,
                       With([](Options& o) { o.send_delay = "5"; }),
                       ""},
        CommandLineRow{"one_dash_word_not_qts", {"-fast"}, Outcome::Error, {}, "Unknown option"},
        CommandLineRow{
            "pcap_without_a_name", {"--pcap="}, Outcome::Error, {}, "--pcap wants a file"},
        CommandLineRow{"switch_given_a_value", {"--connect=yes"}, Outcome::Error, {}, "connect"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new option needs its line in this list as well, since the list is written by hand and nothing
// derives it from the parser.
TEST(CommandLineHelp, ExplainsEveryOption) {
  // The help text is returned in the result, not printed, so it can be searched here without
  // starting a process.
  const QString help = ParseCommandLine({"vorn-comm-test", "--help"}).text;
  // Options that take a value are listed with the placeholder the help shows, so changing a
  // placeholder's wording in the help fails here too. The search is for substrings, so neither the
  // order nor the descriptions are checked.
  for (const char* option : {"--server-port <N>",
                             "--start-server",
                             "--client <HOST:PORT>",
                             "--connect",
                             "--main-terminal <N>",
                             "--sub-terminal <N>",
                             "--send-delay <MS>",
                             "--auto-ack",
                             "--no-auto-ack",
                             "--auto-open",
                             "--auto-close",
                             "--language <LANG>",
                             "--log <FILE>",
                             "--pcap <FILE>",
                             "--memo-origin",
                             "--scrollback <N>",
                             "--fault <RULE>",
                             "--faults <FILE>",
                             "--fault-seed <N>",
                             "--help",
                             "--version"}) {
    // Names the missing option and prints the whole help, because the loop goes on after a failure
    // and several options may be reported in one run.
    EXPECT_TRUE(help.contains(QString::fromLatin1(option))) << option << "\n" << help.toStdString();
  }
}

// Qt's own options go to the GUI application, each with its value, and nothing else does.
TEST(CommandLineQtOptions, GoToTheGuiApplicationAndNothingElseDoes) {
  // Mixes the forms a Qt option can take: value apart (-platform offscreen), two dashes (--style
  // fusion), no value (-reverse) and value attached (-stylesheet=look.qss). The -display after
  // --log looks like one of them but must be read as the log's name.
  const ParsedCommandLine parsed = ParseCommandLine(
      {"vorn-comm-test", "-platform", "offscreen", "--send-delay", "5", "--style", "fusion",
       "-reverse", "-stylesheet=look.qss", "--log", "-display", "--scrollback", "2"});
  // Stops here on a refusal, since the options and Qt arguments below would then say nothing
  // useful.
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  // The program's name stays first, because the Qt application expects argv[0] there, and the rest
  // keeps the order given. The console's own options and their values must be gone from the list.
  EXPECT_EQ(parsed.qt_arguments, (QStringList{"vorn-comm-test", "-platform", "offscreen", "--style",
                                              "fusion", "-reverse", "-stylesheet=look.qss"}));
  EXPECT_EQ(parsed.options.log_path, "-display");  // the value of --log, not Qt's option
  // Follows a Qt option and its value, so this shows that setting those aside does not swallow the
  // console option after them.
  EXPECT_EQ(parsed.options.send_delay, "5");
  EXPECT_EQ(parsed.options.scrollback_chars, qint64{2} << 20);
}

// ---- The options on the real window ------------------------------------------------------

// Every edit's text and every box's state, by name.
std::map<QString, QString> FieldsOf(const TForm1& form) {
  // Keyed by object name, so two windows can be compared whole with one ==, and a failure prints
  // the entries in a steady order. Children sharing a name would share one entry, the later one
  // replacing the earlier.
  std::map<QString, QString> fields;
  // findChildren searches the whole tree below the form, so edits nested in panels or group boxes
  // are included.
  for (const TEdit* edit : form.findChildren<TEdit*>()) fields[edit->objectName()] = edit->text();
  for (const TCheckBox* box : form.findChildren<TCheckBox*>())
    fields[box->objectName()] = box->isChecked() ? "ticked" : "not ticked";
  return fields;
}

// Guards the defaults: options parsed from a bare command line must leave the window as its
// constructor made it and start no link.
TEST(CommandLineWindow, WithoutOptionsTheWindowStartsAsEver) {
  // An untouched window to compare with, so the test does not repeat default texts that may
  // change.
  TForm1 as_ever;
  TForm1 form;
  ApplyToWindow(ParseCommandLine({"vorn-comm-test"}).options, form);
  StartLinksOnceShown(ParseCommandLine({"vorn-comm-test"}).options, form);
  // Starts asked for by StartLinksOnceShown take effect once the event loop runs. Without letting
  // it run, the two checks that no socket is active would pass even if a start were pending.
  SpinFor(20);
  EXPECT_EQ(FieldsOf(form), FieldsOf(as_ever));
  EXPECT_FALSE(form.ServerSock->Active());
  EXPECT_FALSE(form.ClientSocket1->Active());
}

// Checks two things with one file: its rules are placed before those of --fault wherever the
// options stand, and a bad line is reported by its number in the file.
TEST(CommandLineFaults, AFileGivesItsRulesFirstAndARefusedLineNamesItsLine) {
  // The directory and the file in it are deleted when this goes out of scope, also when an ASSERT
  // returns early.
  QTemporaryDir dir;
  const QString path = dir.filePath("faults.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Three lines: a comment, a blank line and a rule with a comment after it. Only the third gives
  // a rule, but the first two still count when lines are numbered.
  file.write("# retries of terminal 123\n\non ack drop every 2 for 123  # every second ACK\n");
  // Closing flushes what was written; the parser opens the file by its path and could otherwise
  // find it empty.
  file.close();
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--fault", "twice", "--faults", path});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(parsed.options.faults.size(), 2u);
  // The file's rule comes first although --fault stood before --faults on the command line.
  EXPECT_EQ(parsed.options.faults[0], ParsedRule("on ack drop every 2 for 123"));
  EXPECT_EQ(parsed.options.faults[1], ParsedRule("twice"));

  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("cut 12\n");
  file.close();
  const ParsedCommandLine refused = ParseCommandLine({"vorn-comm-test", "--faults", path});
  // One bad line refuses the whole command line, although the rule before it is good.
  EXPECT_EQ(refused.exit_code, 2);
  // The line number counts the comment and the blank line, and the character counts from 1: in
  // 'cut 12' the number starts at 5. The match begins at the comma, so the part of the message
  // before the line number is not pinned down here.
  EXPECT_TRUE(
      refused.text.contains(QStringLiteral(", line 4: cannot read the fault rule 'cut 12' "
                                           "at character 5: expected the bytes that "
                                           "leave, 1 to 9, not '12'")))
      << refused.text.toStdString();
}

// The rules of a file and the command line's together are at most kMostFaultRules.
TEST(CommandLineFaults, PastTheMostRulesTheCommandLineIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath("faults.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Fills the file to exactly the limit, one rule to a line, so the next rule from either source
  // is the first one too many.
  for (std::size_t i = 0; i < kMostFaultRules; ++i) file.write("on ack drop every 2\n");
  file.close();
  // The limit itself is allowed; without this check a limit that was one too low would go
  // unnoticed.
  const ParsedCommandLine most = ParseCommandLine({"vorn-comm-test", "--faults", path});
  ASSERT_EQ(most.outcome, Outcome::Run) << most.text.toStdString();
  EXPECT_EQ(most.options.faults.size(), kMostFaultRules);

  // The file alone fits, so it is the single --fault rule that goes over, and the error names that
  // option and not the file.
  const ParsedCommandLine one_more =
      ParseCommandLine({"vorn-comm-test", "--faults", path, "--fault", "nak"});
  EXPECT_EQ(one_more.exit_code, 2);
  // The number is written out here and in the line number further down, so both texts must be
  // changed along with kMostFaultRules.
  EXPECT_TRUE(one_more.text.contains(
      "--fault: more than 10,000 fault rules: the console takes at most 10,000"))
      << one_more.text.toStdString();

  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("nak\n");
  file.close();
  // Given without --fault, so the error has to come from reading the file and must name the line
  // where the limit was passed.
  const ParsedCommandLine refused = ParseCommandLine({"vorn-comm-test", "--faults", path});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(refused.text.contains(
      ", line 10001: more than 10,000 fault rules: the console takes at most 10,000"))
      << refused.text.toStdString();
}

// Follows one rule through enabled, disabled and enabled again. The title must depend on whether a
// rule is enabled, not on whether one exists.
TEST(CommandLineWindow, TheTitleSaysFaultsOnWhileARuleIsEnabled) {
  TForm1 as_ever;
  TForm1 form;
  ApplyToWindow(ParseCommandLine({"vorn-comm-test", "--fault", "on do drop"}).options, form);
  // The mark is added to the usual title, which is taken from the untouched window so that its
  // wording is not repeated here.
  EXPECT_EQ(form.windowTitle(), as_ever.windowTitle() + " [faults on]");
  // Switches off the only rule, at index 0. It stays in the list, which is why it can be enabled
  // again below.
  form.Faults().SetEnabled(0, false);
  // Tells the window that the rules were changed directly through Faults(), before its title is
  // checked.
  form.FaultRulesChanged();
  EXPECT_EQ(form.windowTitle(), as_ever.windowTitle());
  form.Faults().SetEnabled(0, true);
  // Called twice in a row on purpose: the mark must appear once, not be added again to a title
  // that already has it.
  form.FaultRulesChanged();
  form.FaultRulesChanged();
  EXPECT_EQ(form.windowTitle(), as_ever.windowTitle() + " [faults on]");
  // Shows that the mark belongs to the window with the rules and does not spread to another window
  // in the same process. It also keeps the comparisons above meaningful, since they take this
  // title as the unmarked one.
  EXPECT_FALSE(as_ever.windowTitle().contains("faults"));
}

// Compares all edits and check boxes, not just the ones named, so an option that also touched a
// neighbouring field would fail.
TEST(CommandLineWindow, EachOptionSetsTheFieldOrBoxItNamesAndNothingElse) {
  TForm1 as_ever;
  TForm1 form;
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--server-port", "30001", "--client", "10.0.0.7:5002",
                        "--main-terminal", "123", "--sub-terminal", "-5", "--send-delay", "3",
                        "--no-auto-ack", "--auto-open", "--auto-close"});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  ApplyToWindow(parsed.options, form);
  // Starts from the untouched window and overrides only what the options name; the remaining
  // entries must match the defaults.
  std::map<QString, QString> expected = FieldsOf(as_ever);
  // The keys are the object names of the form's widgets. A misspelt one would add an entry that
  // the real window lacks, and the comparison would fail.
  expected["ServerPort_Edit"] = "30001";
  expected["Client_IP_Edit"] = "10.0.0.7";
  expected["Client_Port_Edit"] = "5002";
  expected["m_term_id_edit"] = "123";
  // A negative number given apart from its option is taken as the value and reaches the edit
  // unchanged, sign included.
  expected["m_sub_term_id_edit"] = "-5";
  expected["m_send_delay_time_edit"] = "3";
  expected["m_auto_ack_flag"] = "not ticked";
  expected["m_auto_do_flag"] = "ticked";
  expected["m_auto_dc_flag"] = "ticked";
  EXPECT_EQ(FieldsOf(form), expected);
  // The operator can change them as ever: a terminal number still takes at most three
  // characters.
  EXPECT_EQ(form.m_term_id_edit->maxLength(), 3);
  // The memos read as ever unless --memo-origin is given.
  EXPECT_FALSE(form.Memo_ASCII->showsOrigin());
  EXPECT_FALSE(form.Memo_HEX->showsOrigin());
}

// The counterpart of the checks that end the test before: one switch turns the origin on in both
// memos, and ApplyToWindow alone is enough for it.
TEST(CommandLineWindow, MemoOriginTicksShowTimeAndTerminalInBothMemos) {
  TForm1 form;
  ApplyToWindow(ParseCommandLine({"vorn-comm-test", "--memo-origin"}).options, form);
  EXPECT_TRUE(form.Memo_ASCII->showsOrigin());
  EXPECT_TRUE(form.Memo_HEX->showsOrigin());
}

// Covers the whole path from arguments to live sockets: parse, fill the fields, schedule the
// starts, then let the event loop carry them out against a real listener.
TEST(CommandLineWindow, StartServerAndConnectClickTheButtonsOnceTheEventLoopRuns) {
  DialogRecorder dialogs;
  // Listens before the window exists, so its port is known for the command line and the connect
  // has something to reach.
  PeerListener terminal;
  TForm1 form;
  // Picked at run time and passed in, so the test does not depend on a fixed port being free on
  // the machine.
  const int port = UnusedPort();
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--server-port", QString::number(port), "--start-server",
                        "--client", "127.0.0.1:" + QString::number(terminal.Port()), "--connect"});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  // Comes before the starts are scheduled, because the clicks work with the port and address that
  // stand in the window's fields.
  ApplyToWindow(parsed.options, form);
  StartLinksOnceShown(parsed.options, form);
  EXPECT_FALSE(form.ServerSock->Active());  // not before the event loop runs
  form.show();
  ASSERT_TRUE(WaitUntil([&] { return form.ServerSock->Active(); }));
  PeerConnection link = terminal.Accept();  // the connect was started by the same click round
  EXPECT_TRUE(link.IsOpen());
  // The peer can have accepted before the window's socket has handled its own connected event, so
  // this side needs a wait of its own.
  ASSERT_TRUE(WaitUntil([&] { return form.ClientSocket1->Active(); }));
  // Shows that the port came from the option and not from the field's default.
  EXPECT_EQ(form.ServerSock->Port(), port);
  // The button has turned to its connected state, just as after a click by the operator.
  EXPECT_EQ(form.btnConnectClient->Caption(), "DisConnect Client");
  // An error box would have been recorded, so an empty list means that both starts went through
  // without one.
  EXPECT_TRUE(dialogs.records().empty());
}

// A start from the command line must fail as visibly as a click does: with the same box, and with
// the server left closed.
TEST(CommandLineWindow, AStartThatFailsShowsItsBoxAsAClickWould) {
  DialogRecorder dialogs;
  // Must live until the end of the test; if it were closed earlier, the port would be free again
  // and the start would succeed.
  TServerSocket holder;  // holds the port
  // Port 0 lets the system choose a free port, which is read back through LocalPort() once the
  // socket is active.
  holder.SetPort(0);
  holder.SetActive(true);
  TForm1 form;
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--server-port",
                        QString::number(holder.Socket()->LocalPort()), "--start-server"});
  ApplyToWindow(parsed.options, form);
  StartLinksOnceShown(parsed.options, form);
  form.show();
  // The failure also happens only once the event loop runs, so the test waits for the box instead
  // of looking for it straight after scheduling.
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
  // Compares the whole list, so a second box would fail as well. The code and its text come from
  // the platform's own "address in use" error, so the expected message is not tied to one system's
  // number or wording.
  EXPECT_EQ(
      ExceptionTexts(dialogs),
      std::vector<std::string>{"Windows socket error: " + OsErrorText(kAddressInUseCode) + " (" +
                               std::to_string(kAddressInUseCode) + "), on API 'bind'"});
  EXPECT_FALSE(form.ServerSock->Active());
}

}  // namespace
