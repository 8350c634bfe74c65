// The console's command line: parsed directly, applied to the real window, and given to the
// real program (a bad one refused before any window, a good one setting up a lab run whose
// traffic log is read back).
#include "window/command_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "connections/socket_components.h"
#include "console_fixture.h"
#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/socket_helpers.h"
#include "support/traffic_log_reader.h"
#include "support/tshark.h"

namespace {

using Outcome = ParsedCommandLine::Outcome;
using Options = CommandLineOptions;

FaultRule ParsedRule(std::string_view text) {
  return std::get<FaultRule>(ParseFaultRule(text));
}

// The options as they start, with what `set` changes.
Options With(void (*set)(Options&)) {
  Options options;
  set(options);
  return options;
}

struct CommandLineRow {
  const char* name;
  QStringList arguments;
  Outcome outcome;
  Options options;       // when the console runs
  const char* text_has;  // in the help, version or error text
};

void PrintTo(const CommandLineRow& row, std::ostream* os) {
  *os << row.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, ParsesAsTheRowSays) {
  const CommandLineRow& row = GetParam();
  const ParsedCommandLine parsed = ParseCommandLine(QStringList{"vorn-comm-test"} + row.arguments);
  EXPECT_EQ(parsed.outcome, row.outcome) << parsed.text.toStdString();
  EXPECT_TRUE(parsed.text.contains(QString::fromUtf8(row.text_has))) << parsed.text.toStdString();
  switch (row.outcome) {
    case Outcome::Run:
      EXPECT_TRUE(parsed.options == row.options);
      EXPECT_EQ(parsed.options.scrollback_chars, row.options.scrollback_chars);
      break;
    case Outcome::Error:
      EXPECT_EQ(parsed.exit_code, 2);
      break;
    default:
      EXPECT_EQ(parsed.exit_code, 0);
  }
}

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
                         o.scrollback_chars = qint64{2} << 20;
                         o.server_port = "30001";
                         o.client_address = "10.0.0.7";
                         o.client_port = "5000";
                         o.main_terminal = "123";
                         o.sub_terminal = "124";
                         o.send_delay = "3";
                         o.auto_ack = false;
                         o.auto_open = true;
                         o.auto_close = true;
                         o.start_server = true;
                         o.connect = true;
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

TEST(CommandLineHelp, ExplainsEveryOption) {
  const QString help = ParseCommandLine({"vorn-comm-test", "--help"}).text;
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
    EXPECT_TRUE(help.contains(QString::fromLatin1(option))) << option << "\n" << help.toStdString();
  }
}

// Qt's own options go to the GUI application, each with its value, and nothing else does.
TEST(CommandLineQtOptions, GoToTheGuiApplicationAndNothingElseDoes) {
  const ParsedCommandLine parsed = ParseCommandLine(
      {"vorn-comm-test", "-platform", "offscreen", "--send-delay", "5", "--style", "fusion",
       "-reverse", "-stylesheet=look.qss", "--log", "-display", "--scrollback", "2"});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  EXPECT_EQ(parsed.qt_arguments, (QStringList{"vorn-comm-test", "-platform", "offscreen", "--style",
                                              "fusion", "-reverse", "-stylesheet=look.qss"}));
  EXPECT_EQ(parsed.options.log_path, "-display");  // the value of --log, not Qt's option
  EXPECT_EQ(parsed.options.send_delay, "5");
  EXPECT_EQ(parsed.options.scrollback_chars, qint64{2} << 20);
}

// ---- The options on the real window ------------------------------------------------------

// Every edit's text and every box's state, by name.
std::map<QString, QString> FieldsOf(const TForm1& form) {
  std::map<QString, QString> fields;
  for (const TEdit* edit : form.findChildren<TEdit*>()) fields[edit->objectName()] = edit->text();
  for (const TCheckBox* box : form.findChildren<TCheckBox*>())
    fields[box->objectName()] = box->isChecked() ? "ticked" : "not ticked";
  return fields;
}

TEST(CommandLineWindow, WithoutOptionsTheWindowStartsAsEver) {
  TForm1 as_ever;
  TForm1 form;
  ApplyToWindow(ParseCommandLine({"vorn-comm-test"}).options, form);
  StartLinksOnceShown(ParseCommandLine({"vorn-comm-test"}).options, form);
  SpinFor(20);
  EXPECT_EQ(FieldsOf(form), FieldsOf(as_ever));
  EXPECT_FALSE(form.ServerSock->Active());
  EXPECT_FALSE(form.ClientSocket1->Active());
}

TEST(CommandLineFaults, AFileGivesItsRulesFirstAndARefusedLineNamesItsLine) {
  QTemporaryDir dir;
  const QString path = dir.filePath("faults.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("# retries of terminal 123\n\non ack drop every 2 for 123  # every second ACK\n");
  file.close();
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--fault", "twice", "--faults", path});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  ASSERT_EQ(parsed.options.faults.size(), 2u);
  EXPECT_EQ(parsed.options.faults[0], ParsedRule("on ack drop every 2 for 123"));
  EXPECT_EQ(parsed.options.faults[1], ParsedRule("twice"));

  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("cut 12\n");
  file.close();
  const ParsedCommandLine refused = ParseCommandLine({"vorn-comm-test", "--faults", path});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(
      refused.text.contains(QStringLiteral(", line 4: cannot read the fault rule 'cut 12' "
                                           "at character 5: expected the bytes that "
                                           "leave, 1 to 9, not '12'")))
      << refused.text.toStdString();
}

// A FIFO with its writer: a shell that writes the text once and ends.
class OnceWrittenFifo {
 public:
  OnceWrittenFifo(const QString& path, const char* text) : path_(path) {
    valid_ = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (valid_)
      writer_.start("sh",
                    {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", QString::fromUtf8(text), path});
  }
  ~OnceWrittenFifo() {
    writer_.kill();
    writer_.waitForFinished();
  }
  bool Valid() const { return valid_; }

 private:
  QString path_;
  bool valid_ = false;
  QProcess writer_;
};

// The language is chosen from a first parse; the second works on what the first read, so a
// FIFO's (or <(echo ...)'s) rules are there both times.
TEST(CommandLineFaults, ASecondParseWorksOnTheFileTheFirstRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("faults");
  const OnceWrittenFifo fifo(path, "on ack drop every 2\n");
  ASSERT_TRUE(fifo.Valid());
  OptionFiles files;
  const QStringList arguments = {"vorn-comm-test", "--faults", path};
  const ParsedCommandLine first = ParseCommandLine(arguments, &files);
  const ParsedCommandLine second = ParseCommandLine(arguments, &files);
  for (const ParsedCommandLine* parsed : {&first, &second}) {
    ASSERT_EQ(parsed->outcome, Outcome::Run) << parsed->text.toStdString();
    ASSERT_EQ(parsed->options.faults.size(), 1u);
    EXPECT_EQ(parsed->options.faults[0], ParsedRule("on ack drop every 2"));
  }
}

// The rules of a file and the command line's together are at most kMostFaultRules.
TEST(CommandLineFaults, PastTheMostRulesTheCommandLineIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath("faults.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  for (std::size_t i = 0; i < kMostFaultRules; ++i) file.write("on ack drop every 2\n");
  file.close();
  const ParsedCommandLine most = ParseCommandLine({"vorn-comm-test", "--faults", path});
  ASSERT_EQ(most.outcome, Outcome::Run) << most.text.toStdString();
  EXPECT_EQ(most.options.faults.size(), kMostFaultRules);

  const ParsedCommandLine one_more =
      ParseCommandLine({"vorn-comm-test", "--faults", path, "--fault", "nak"});
  EXPECT_EQ(one_more.exit_code, 2);
  EXPECT_TRUE(one_more.text.contains(
      "--fault: more than 10,000 fault rules: the console takes at most 10,000"))
      << one_more.text.toStdString();

  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("nak\n");
  file.close();
  const ParsedCommandLine refused = ParseCommandLine({"vorn-comm-test", "--faults", path});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(refused.text.contains(
      ", line 10001: more than 10,000 fault rules: the console takes at most 10,000"))
      << refused.text.toStdString();
}

TEST(CommandLineWindow, TheTitleSaysFaultsOnWhileARuleIsEnabled) {
  TForm1 as_ever;
  TForm1 form;
  ApplyToWindow(ParseCommandLine({"vorn-comm-test", "--fault", "on do drop"}).options, form);
  EXPECT_EQ(form.windowTitle(), as_ever.windowTitle() + " [faults on]");
  form.Faults().SetEnabled(0, false);
  form.FaultRulesChanged();
  EXPECT_EQ(form.windowTitle(), as_ever.windowTitle());
  form.Faults().SetEnabled(0, true);
  form.FaultRulesChanged();
  form.FaultRulesChanged();
  EXPECT_EQ(form.windowTitle(), as_ever.windowTitle() + " [faults on]");
  EXPECT_FALSE(as_ever.windowTitle().contains("faults"));
}

TEST(CommandLineWindow, EachOptionSetsTheFieldOrBoxItNamesAndNothingElse) {
  TForm1 as_ever;
  TForm1 form;
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--server-port", "30001", "--client", "10.0.0.7:5002",
                        "--main-terminal", "123", "--sub-terminal", "-5", "--send-delay", "3",
                        "--no-auto-ack", "--auto-open", "--auto-close"});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  ApplyToWindow(parsed.options, form);
  std::map<QString, QString> expected = FieldsOf(as_ever);
  expected["ServerPort_Edit"] = "30001";
  expected["Client_IP_Edit"] = "10.0.0.7";
  expected["Client_Port_Edit"] = "5002";
  expected["m_term_id_edit"] = "123";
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

TEST(CommandLineWindow, MemoOriginTicksShowTimeAndTerminalInBothMemos) {
  TForm1 form;
  ApplyToWindow(ParseCommandLine({"vorn-comm-test", "--memo-origin"}).options, form);
  EXPECT_TRUE(form.Memo_ASCII->showsOrigin());
  EXPECT_TRUE(form.Memo_HEX->showsOrigin());
}

TEST(CommandLineWindow, StartServerAndConnectClickTheButtonsOnceTheEventLoopRuns) {
  DialogRecorder dialogs;
  PeerListener terminal;
  TForm1 form;
  const int port = UnusedPort();
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--server-port", QString::number(port), "--start-server",
                        "--client", "127.0.0.1:" + QString::number(terminal.Port()), "--connect"});
  ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.text.toStdString();
  ApplyToWindow(parsed.options, form);
  StartLinksOnceShown(parsed.options, form);
  EXPECT_FALSE(form.ServerSock->Active());  // not before the event loop runs
  form.show();
  ASSERT_TRUE(WaitUntil([&] { return form.ServerSock->Active(); }));
  PeerConnection link = terminal.Accept();  // the connect was started by the same click round
  EXPECT_TRUE(link.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return form.ClientSocket1->Active(); }));
  EXPECT_EQ(form.ServerSock->Port(), port);
  EXPECT_EQ(form.btnConnectClient->Caption(), "DisConnect Client");
  EXPECT_TRUE(dialogs.records().empty());
}

TEST(CommandLineWindow, AStartThatFailsShowsItsBoxAsAClickWould) {
  DialogRecorder dialogs;
  TServerSocket holder;  // holds the port
  holder.SetPort(0);
  holder.SetActive(true);
  TForm1 form;
  const ParsedCommandLine parsed =
      ParseCommandLine({"vorn-comm-test", "--server-port",
                        QString::number(holder.Socket()->LocalPort()), "--start-server"});
  ApplyToWindow(parsed.options, form);
  StartLinksOnceShown(parsed.options, form);
  form.show();
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
  EXPECT_EQ(
      ExceptionTexts(dialogs),
      std::vector<std::string>{"Windows socket error: " + std::string(std::strerror(EADDRINUSE)) +
                               " (" + std::to_string(EADDRINUSE) + "), on API 'bind'"});
  EXPECT_FALSE(form.ServerSock->Active());
}

// ---- The real program ----------------------------------------------------------------------

QProcessEnvironment OffscreenEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  return environment;
}

// No display at all: a program that made any window, or only its GUI application, would abort
// here (the X platform with nowhere to connect).
QProcessEnvironment NoDisplayEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  return environment;
}

struct RefusedRow {
  const char* name;
  QStringList arguments;
  const char* stderr_has;
};

void PrintTo(const RefusedRow& row, std::ostream* os) {
  *os << row.name;
}

class CommandLineProgram : public ::testing::TestWithParam<RefusedRow> {};

// A refused value is reported on standard error with exit code 2, before anything of the
// GUI: where there is no display at all.
TEST_P(CommandLineProgram, EndsWithCode2BeforeAnyWindow) {
  const RefusedRow& row = GetParam();
  QProcess process;
  process.setProcessEnvironment(NoDisplayEnvironment());
  process.start(VORN_CONSOLE_PATH, row.arguments);
  ASSERT_TRUE(process.waitForFinished(10000)) << row.name;
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 2);
  const QByteArray error = process.readAllStandardError();
  EXPECT_TRUE(error.contains(row.stderr_has)) << error.toStdString();
  EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineProgram,
    ::testing::Values(
        RefusedRow{"scrollback", {"--scrollback", "-5"}, "--scrollback wants a whole number"},
        RefusedRow{"client_host_name",
                   {"--client", "terminal.lab:5000", "--connect"},
                   "--client wants a dotted IPv4 address and a port"},
        RefusedRow{"terminal_number_too_long",
                   {"--main-terminal", "1000"},
                   "--main-terminal wants a terminal number of at most three characters"},
        RefusedRow{"auto_ack_both_ways", {"--auto-ack", "--no-auto-ack"}, "contradict"},
        RefusedRow{"fault_rule",
                   {"--fault", "on ack drop evry 2"},
                   "--fault: cannot read the fault rule 'on ack drop evry 2' at character 13"},
        // A file without end is refused once it is past the most the console reads.
        RefusedRow{"fault_file_without_end",
                   {"--faults", "/dev/zero"},
                   "--faults cannot read /dev/zero: longer than 16 MiB, the most the console "
                   "reads"},
        RefusedRow{"fault_file_missing",
                   {"--faults", "/nonexistent-folder/faults.txt"},
                   "--faults cannot read /nonexistent-folder/faults.txt"},
        RefusedRow{"log_in_a_missing_folder",
                   {"--log", "/nonexistent-folder/lab.log", "--start-server"},
                   "The traffic log /nonexistent-folder/lab.log could not be opened: No such "
                   "file or directory"},
        RefusedRow{"log_is_a_folder", {"--log", "/"}, "could not be opened: Is a directory"},
        // Negative values: judged before any GUI as every other value is.
        RefusedRow{"send_delay_negative",
                   {"--send-delay", "-10"},
                   "--send-delay wants milliseconds, 0 to 1000, not '-10'"},
        RefusedRow{"main_terminal_negative",
                   {"--main-terminal", "-100"},
                   "--main-terminal wants a terminal number of at most three characters"},
        RefusedRow{"server_port_negative",
                   {"--server-port", "-80"},
                   "--server-port wants a port, 1 to 65535, not '-80'"},
        RefusedRow{"negative_beside_qts_own_option",
                   {"-platform", "offscreen", "--send-delay", "-10"},
                   "--send-delay wants milliseconds, 0 to 1000, not '-10'"},
        RefusedRow{"one_dash_word_not_qts", {"-fast"}, "Unknown option"},
        RefusedRow{"scrollback_signed",
                   {"--scrollback", "+5"},
                   "--scrollback wants a whole number of Mi characters, 0 for no limit, not '+5'"},
        RefusedRow{"server_port_blank_first",
                   {"--server-port", " 80"},
                   "--server-port wants a port, 1 to 65535, not ' 80'"},
        RefusedRow{"pcap_in_a_missing_folder",
                   {"--pcap", "/nonexistent-folder/lab.pcapng", "--start-server"},
                   "The capture /nonexistent-folder/lab.pcapng could not be opened: No such "
                   "file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program reads --faults once: a bad rule in a FIFO ends it with code 2, where a second
// reading would wait for a writer that never comes.
TEST(CommandLineProgram, ABadRuleInAFifoEndsWithCode2) {
  QTemporaryDir dir;
  const QString path = dir.filePath("faults");
  const OnceWrittenFifo fifo(path, "on ack drop evry 2\n");
  ASSERT_TRUE(fifo.Valid());
  QProcess process;
  process.setProcessEnvironment(NoDisplayEnvironment());
  process.start(VORN_CONSOLE_PATH, {"--faults", path});
  const bool finished = process.waitForFinished(20000);
  if (!finished) {
    process.kill();
    process.waitForFinished();
  }
  ASSERT_TRUE(finished) << "the console waits on the FIFO";
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(process.readAllStandardError().contains(
      ", line 1: cannot read the fault rule 'on ack drop evry 2' at character 13"));
}

// Help and the version need no display either (help2man writes the man page from them).
TEST(CommandLineProgramAnswers, HelpAndVersionWithoutADisplay) {
  for (const char* option : {"--help", "--version"}) {
    QProcess process;
    process.setProcessEnvironment(NoDisplayEnvironment());
    process.start(VORN_CONSOLE_PATH, {option});
    ASSERT_TRUE(process.waitForFinished(10000)) << option;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << option;
    EXPECT_EQ(process.exitCode(), 0) << option;
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains(option == std::string("--help") ? "--log <FILE>" : kConsoleVersion))
        << option << ": " << out.toStdString();
  }
}

// Qt's own options are set apart for the GUI application; a bad value beside one is still
// refused before any GUI, where there is no display.
TEST(CommandLineProgramAnswers, QtsOwnOptionsAreLeftToTheGuiApplication) {
  QProcess process;
  process.setProcessEnvironment(NoDisplayEnvironment());
  process.start(VORN_CONSOLE_PATH, {"-platform", "offscreen", "--send-delay", "5000"});
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(process.readAllStandardError().contains("--send-delay wants milliseconds"));
}

// Without a display, Qt's own "-platform offscreen" is what lets the GUI start: the console
// runs, listens, and ends on SIGTERM as ever.
TEST(CommandLineProgramAnswers, QtsOwnOptionsReachTheGuiApplication) {
  const int port = UnusedPort();
  QProcess process;
  process.setProcessEnvironment(NoDisplayEnvironment());
  process.start(VORN_CONSOLE_PATH, {"-platform", "offscreen", "--server-port",
                                    QString::number(port), "--start-server"});
  ASSERT_TRUE(process.waitForStarted());
  bool listening = false;
  WaitUntil(
      [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return listening || process.state() == QProcess::NotRunning;
      },
      10000);
  EXPECT_TRUE(listening) << process.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

constexpr char kEarlierLine[] = "2024-03-01T09:15:30.250000Z client 192.168.0.10:5000 connect\n";

// A lab run as a script starts it: listening and connected at once, with its own terminal
// numbers, pacing and boxes, logging to a file that already holds a line; stopped with SIGTERM,
// it ends as closing the window does and the log keeps everything up to the end.
TEST(CommandLineProgramRun, SetsUpTheConsoleAndTheLogKeepsEveryEventToTheEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString log_path = dir.filePath("lab.log");
  {
    QFile earlier(log_path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(kEarlierLine);
  }
  PeerListener terminal;  // the console's client link comes here
  const int server_port = UnusedPort();
  QProcess console;
  console.setProcessEnvironment(OffscreenEnvironment());
  console.start(VORN_CONSOLE_PATH,
                {"--server-port", QString::number(server_port), "--start-server", "--client",
                 "127.0.0.1:" + QString::number(terminal.Port()), "--connect", "--main-terminal",
                 "123", "--sub-terminal", "456", "--send-delay", "4", "--auto-open", "--auto-close",
                 "--log", log_path});
  ASSERT_TRUE(console.waitForStarted());
  PeerConnection client_link = terminal.Accept(10000);
  ASSERT_TRUE(client_link.IsOpen()) << console.readAllStandardError().toStdString();

  // A frame for the main terminal on the client link: ACK, then the door commands.
  client_link.Send(Frame("xy", "123"));
  EXPECT_EQ(client_link.ReadExactly(30),
            Frame("60", "123") + Frame("DO", "123") + Frame("DC", "123"));
  // The door-close is recorded once its last pauses (4 ms and 10 ms) have passed; its line
  // reaches the file within the log's flush interval. Only then does the server's terminal
  // connect.
  ASSERT_TRUE(WaitUntil(
      [&] {
        QFile log(log_path);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("hex=024443");
      },
      10000));
  // The server listens by now (it starts first); its terminal connects once the client link's
  // exchange is over, so the log's order is the test's.
  PeerConnection server_link = PeerConnection::ConnectTo(server_port);
  // "lo" for the sub terminal on the server link: the ACK leaves over the client link.
  server_link.Send(Frame("lo", "456"));
  EXPECT_EQ(client_link.ReadExactly(10), Frame("60", "456"));

  ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
  ASSERT_TRUE(console.waitForFinished(10000));
  EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(console.exitCode(), 0);

  QFile raw(log_path);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  EXPECT_EQ(raw.readLine().toStdString(), kEarlierLine);  // appended to, not truncated
  raw.close();
  std::vector<LogLine> lines = ReadLogFile(log_path.toStdString());
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());
  std::vector<std::string> events;
  for (const LogLine& line : lines) {
    std::string event = line.link + " " + line.event;
    if (line.event == "sent") event += " " + FieldOf(line, "hex").value_or("?").substr(2, 4);
    events.push_back(event);
  }
  // The hex of each sent frame's code: 3630 "60", 444F "DO", 4443 "DC".
  EXPECT_EQ(events, (std::vector<std::string>{
                        "client connect", "client recv", "client sent 3630", "client sent 444F",
                        "client sent 4443", "server connect", "server recv", "client sent 3630"}));
  const std::string client_end = "127.0.0.1:" + std::to_string(terminal.Port());
  for (const LogLine& line : lines) {
    if (line.link == "client") {
      EXPECT_EQ(line.address + ":" + line.port, client_end);
    }
    if (line.event == "sent") {
      EXPECT_EQ(FieldOf(line, "status"), "ok");
      EXPECT_TRUE(FieldOf(line, "first").has_value());
    }
  }
}

// Started with --pcap and stopped with SIGTERM, the console leaves a whole capture: tshark reads
// it without a word, and the dissector finds the frames that passed.
TEST(CommandLineProgramRun, TheCaptureIsCompleteAfterSigterm) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  QTemporaryDir dir;
  const QString pcap_path = dir.filePath("lab.pcapng");
  const int server_port = UnusedPort();
  PeerListener client_terminal;  // its connection tells the console is up
  QProcess console;
  console.setProcessEnvironment(OffscreenEnvironment());
  console.start(
      VORN_CONSOLE_PATH,
      {"--server-port", QString::number(server_port), "--start-server", "--client",
       "127.0.0.1:" + QString::number(client_terminal.Port()), "--connect", "--pcap", pcap_path});
  ASSERT_TRUE(console.waitForStarted());
  PeerConnection client_link = client_terminal.Accept(10000);
  ASSERT_TRUE(client_link.IsOpen()) << console.readAllStandardError().toStdString();
  client_link.Send(Frame("xy", "100"));
  EXPECT_EQ(client_link.ReadExactly(10), kAck100);
  // A paced frame is recorded once its 10 ms tail has passed: its packets come before what
  // arrives after that in the file (they carry the times the bytes left either way).
  QThread::msleep(100);
  PeerConnection terminal = PeerConnection::ConnectTo(server_port);
  terminal.Send(Frame("lo", "110") + "xyz");
  EXPECT_EQ(client_link.ReadExactly(10), Frame("60", "110"));  // replies leave over the client link

  ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
  ASSERT_TRUE(console.waitForFinished(10000));
  EXPECT_EQ(console.exitCode(), 0);

  const TsharkResult read = RunTshark({"-X", DissectorScript(), "-r", pcap_path, "-Y", "vorn", "-T",
                                       "fields", "-e", "_ws.col.Info"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.out,
            "xy 100 (check ok)\n60 100 (check ok)\nlo 110 (check ok), not a frame (3 bytes)\n"
            "60 110 (check ok)\n");
}

}  // namespace
