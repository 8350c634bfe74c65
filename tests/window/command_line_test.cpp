// The console's command line, parsed directly, and the program refusing a bad one.
#include "window/command_line.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <string>

namespace {

struct CommandLineRow {
  const char* name;
  QStringList arguments;
  ParsedCommandLine::Outcome outcome;
  qint64 scrollback_chars;  // when the console runs
  const char* text_has;     // in the help, version or error text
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
    case ParsedCommandLine::Outcome::Run:
      EXPECT_EQ(parsed.options.scrollback_chars, row.scrollback_chars);
      break;
    case ParsedCommandLine::Outcome::Error:
      EXPECT_EQ(parsed.exit_code, 2);
      break;
    default:
      EXPECT_EQ(parsed.exit_code, 0);
  }
}

using Outcome = ParsedCommandLine::Outcome;
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        CommandLineRow{"no_options_start_as_ever", {}, Outcome::Run, qint64{64} << 20, ""},
        CommandLineRow{"scrollback_in_mi_characters",
                       {"--scrollback", "5"},
                       Outcome::Run,
                       qint64{5} << 20,
                       ""},
        CommandLineRow{
            "scrollback_with_equals", {"--scrollback=1"}, Outcome::Run, qint64{1} << 20, ""},
        CommandLineRow{"scrollback_zero_is_no_limit", {"--scrollback", "0"}, Outcome::Run, 0, ""},
        CommandLineRow{"help_lists_the_scrollback", {"--help"}, Outcome::Help, 0, "--scrollback"},
        CommandLineRow{"version", {"--version"}, Outcome::Version, 0, kConsoleVersion},
        CommandLineRow{"negative_scrollback", {"--scrollback", "-1"}, Outcome::Error, 0, "'-1'"},
        CommandLineRow{"word_for_scrollback",
                       {"--scrollback", "lots"},
                       Outcome::Error,
                       0,
                       "whole number of Mi characters"},
        CommandLineRow{"scrollback_too_large",
                       {"--scrollback", "99999999999999"},
                       Outcome::Error,
                       0,
                       "'99999999999999'"},
        CommandLineRow{
            "scrollback_without_value", {"--scrollback"}, Outcome::Error, 0, "scrollback"},
        CommandLineRow{"unknown_option", {"--fast"}, Outcome::Error, 0, "fast"},
        CommandLineRow{"stray_argument", {"extra"}, Outcome::Error, 0, "'extra'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program itself: a refused value is reported on standard error with exit code 2, and no
// window is ever shown (the process ends without an event loop).
TEST(CommandLineProgram, ABadValueEndsTheProgramWithCode2BeforeAnyWindow) {
  const QString program =
      QCoreApplication::applicationDirPath() + QStringLiteral("/../window/vorn-comm-test");
  QProcess process;
  process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  process.start(program, {QStringLiteral("-platform"), QStringLiteral("offscreen"),
                          QStringLiteral("--scrollback"), QStringLiteral("-5")});
  ASSERT_TRUE(process.waitForFinished(10000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(process.readAllStandardError().contains("--scrollback wants a whole number"));
  EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

}  // namespace
