#include "window/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Takes an option's value into the options; returns why it is refused, or nothing.
using TakeValue = std::function<std::optional<QString>(const QString& value, CommandLineOptions&)>;

struct OptionRow {
  const char* name;
  const char* help;
  const char* value_name;
  TakeValue take;
};

std::optional<QString> TakeScrollback(const QString& value, CommandLineOptions& options) {
  constexpr qint64 kMi = qint64{1} << 20;
  bool ok = false;
  const qint64 mi = value.toLongLong(&ok);
  if (!ok || mi < 0 || mi > std::numeric_limits<qint64>::max() / kMi) {
    return QStringLiteral(
               "--scrollback wants a whole number of Mi characters, 0 for no limit, not '%1'")
        .arg(value);
  }
  options.scrollback_chars = mi * kMi;
  return std::nullopt;
}

const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> rows = {
      {"scrollback",
       "Characters each memo keeps, in Mi (1,048,576) characters; 0 for no limit. Default 64.", "N",
       TakeScrollback},
  };
  return rows;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Test console for the TCP link protocol of door-controller terminals."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  std::vector<QCommandLineOption> options;
  for (const OptionRow& row : OptionTable()) {
    options.emplace_back(QString::fromLatin1(row.name), QString::fromUtf8(row.help),
                         QString::fromLatin1(row.value_name));
    parser.addOption(options.back());
  }

  ParsedCommandLine result;
  const auto refuse = [&](const QString& why) {
    result.outcome = ParsedCommandLine::Outcome::Error;
    result.text =
        QStringLiteral("%1: %2\nTry '%1 --help'.").arg(QCoreApplication::applicationName(), why);
    result.exit_code = kBadCommandLineExitCode;
    return result;
  };
  if (!parser.parse(arguments)) return refuse(parser.errorText());
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    result.outcome = ParsedCommandLine::Outcome::Help;
    result.text = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    result.outcome = ParsedCommandLine::Outcome::Version;
    result.text = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                              QString::fromLatin1(kConsoleVersion));
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!parser.isSet(options[i])) continue;
    if (auto why = OptionTable()[i].take(parser.value(options[i]), result.options)) {
      return refuse(*why);
    }
  }
  return result;
}
