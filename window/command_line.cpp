/*
 * Turns the program's arguments into checked options and carries them to the window.
 * ParseCommandLine sets Qt's own options apart, lets QCommandLineParser split the rest, then walks
 * the option table, where a row's function checks a value and stores it; the first refusal ends
 * the parse with an error text. SettingsOf, ApplyToWindow and StartLinksOnceShown then bring the
 * options to the settings, the fields and the two start buttons. The table's order counts: parser
 * options are matched to rows by index, and values are taken in row order, not in the order typed.
 */
#include "window/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "notation/dotted_ipv4.h"
#include "notation/whole_number.h"
#include "platform/cp949.h"
#include "platform/int_conversion.h"
#include "window/fault_text.h"
#include "window/form1.h"

namespace {

// The context of the command line's texts in the translations.
class CommandLine {
  // The name must stay the same as the context in the table's QT_TRANSLATE_NOOP entries, or
  // tr(row.help) and tr(row.wants) would find no translation.
  Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

using Options = CommandLineOptions;

// Takes an option's value (empty for a switch) into the options; returns false when the value
// is refused (the refusal then says what the option wants).
using TakeValue = std::function<bool(const QString& value, CommandLineOptions&)>;

// The texts in a row are the source texts, merely marked for translation. They go through tr when
// they are used, so the static table does not fix the language of the first parse.
struct OptionRow {
  const char* name;
  const char* help;
  const char* value_name;  // null: a switch without a value
  // What a refused value is told: "--NAME wants WANTS, not 'VALUE'"; for a switch, the whole
  // refusal.
  const char* wants;
  // Null in the rows that set take_or_explain.
  TakeValue take;
  // For an option whose refusal says more than what it wants (a fault rule's word and
  // position): takes the value (a file's name: reads it through files) or says why not. Used
  // instead of `take` when set.
  std::function<std::optional<QString>(const QString& value, CommandLineOptions&, OptionFiles&)>
      take_or_explain = nullptr;
};

// The one rule for every integer option: decimal digits and nothing else (no sign, no blank,
// no other base), within the option's range. The terminal numbers are the exception: they
// are read as their fields read them (Terminal below).
std::optional<qint64> WholeNumber(const QString& text, qint64 least, qint64 most) {
  const std::optional<qint64> value = ParseWholeNumber<qint64>(text.toStdString(), Sign::Refused);
  // Both ends belong to the range: with 1 to 65535, "65535" passes and "65536" is refused.
  if (!value || *value < least || *value > most) return std::nullopt;
  return value;
}

// An integer option: its value by the one rule, then stored.
TakeValue Integer(qint64 least, qint64 most, void (*store)(qint64, CommandLineOptions&)) {
  // Captures by copy, because the returned function is kept in the static table long after this
  // call has ended.
  return [=](const QString& value, CommandLineOptions& options) {
    const std::optional<qint64> number = WholeNumber(value, least, most);
    // A refused number is not stored, so the field keeps what it had.
    if (number) store(*number, options);
    return number.has_value();
  };
}

// A switch that sets its field.
TakeValue Switch(bool CommandLineOptions::*field) {
  // The field is a pointer to a member, so one function serves the plain bool switches. It cannot
  // refuse, which is why their rows can leave wants null.
  return [=](const QString&, CommandLineOptions& options) {
    options.*field = true;
    return true;
  };
}

// --auto-ack and --no-auto-ack: either, as often as wanted, but not both.
TakeValue AutoAck(bool ticked) {
  return [=](const QString&, CommandLineOptions& options) {
    // The two rows share one field. With both switches given, the --auto-ack row runs first and
    // stores true; the --no-auto-ack row then finds true where it wants false and refuses,
    // whichever was typed first.
    if (options.auto_ack && *options.auto_ack != ticked) return false;
    options.auto_ack = ticked;
    return true;
  };
}

// Whether the text converts the way the window reads its number fields.
bool ConvertsLikeAField(const QString& text) {
  try {
    // The number itself is dropped: what counts is whether the conversion throws.
    StrToInt(QStringToAnsi(text));
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// A terminal number: what its field takes (at most three characters) and can convert.
TakeValue Terminal(std::optional<QString> CommandLineOptions::*field) {
  return [=](const QString& value, CommandLineOptions& options) {
    if (value.size() > 3 || !ConvertsLikeAField(value)) return false;
    // Stores the text and not the number it converts to, so the field shows what was typed.
    options.*field = value;
    return true;
  };
}

// The factor of --scrollback: 64 becomes 67,108,864 characters. The row's upper bound is the
// largest qint64 divided by this, so n * kMi cannot overflow.
constexpr qint64 kMi = qint64{1} << 20;

bool TakeClient(const QString& value, CommandLineOptions& options) {
  const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return false;
  const QString address = value.left(colon);
  const std::optional<qint64> port = WholeNumber(value.mid(colon + 1), 1, 65535);
  // Both halves are judged before either is stored, so a refused value does not leave an address
  // without its port.
  if (!IsDottedIPv4(address.toStdString()) || !port) return false;
  options.client_address = address;
  // Written back from the number, so the field gets its plain decimal form.
  options.client_port = QString::number(*port);
  return true;
}

// Past kMostFaultRules in all: refused.
QString TooManyRules(const QString& option) {
  // The error is made by hand, with no rule text to quote, so that the wording comes from the same
  // function as the parser's refusals.
  return QStringLiteral("%1: %2").arg(option, FaultRefusalText({}, {FaultSyntax::TooMany, 1, {}}));
}

std::optional<QString> TakeFault(const QString& value, CommandLineOptions& options, OptionFiles&) {
  // Checked before the rule is added, hence >=. The count includes the rules of --faults, whose
  // row comes earlier in the table.
  if (options.faults.size() >= kMostFaultRules) return TooManyRules(QStringLiteral("--fault"));
  // The same UTF-8 text goes to the parser and to the refusal, so a position in the error refers
  // to the text it was found in.
  const std::string rule = value.toStdString();
  auto parsed = ParseFaultRule(rule);
  if (const auto* error = std::get_if<FaultParseError>(&parsed))
    return CommandLine::tr("--fault: %1").arg(FaultRefusalText(rule, *error));
  // The result holds either an error or a rule; the error has returned above, so this get finds
  // the rule.
  options.faults.push_back(std::get<FaultRule>(std::move(parsed)));
  return std::nullopt;
}

std::optional<QString> TakeFaultFile(const QString& value, CommandLineOptions& options,
                                     OptionFiles& files) {
  // A reference into the map that files owns, not a copy; the view given to the parser below
  // points into the same bytes.
  const OptionFiles::Read& read = files.ReadOnce(value);
  // The error text, not empty contents, marks a failed read: an empty file goes on to the parser.
  if (!read.error.isEmpty())
    return CommandLine::tr("--faults cannot read %1: %2").arg(value, read.error);
  const QByteArray& contents = read.contents;
  auto parsed = ParseFaultFile(std::string_view(contents.constData(), contents.size()));
  if (const auto* error = std::get_if<FaultFileError>(&parsed)) {
    // One arg call with three values fills the places in a single pass, so a "%2" inside the
    // file's name is not taken for a place.
    return CommandLine::tr("--faults %1, line %2: %3")
        .arg(value, QString::number(error->line), FaultRefusalText(error->text, error->error));
  }
  auto& rules = std::get<std::vector<FaultRule>>(parsed);
  // A file is taken whole or not at all. Here the new rules are already in the sum, so reaching
  // the limit exactly is allowed, hence > where TakeFault has >=.
  if (options.faults.size() + rules.size() > kMostFaultRules)
    return TooManyRules(QStringLiteral("--faults %1").arg(value));
  for (FaultRule& rule : rules) options.faults.push_back(std::move(rule));
  return std::nullopt;
}

// The seed of the fault rules' draws: by the one rule for integers, over the whole range the
// generators take (every unsigned 64-bit number).
bool TakeSeed(const QString& value, CommandLineOptions& options) {
  const QByteArray digits = value.toLatin1();
  // Parsed as unsigned instead of through WholeNumber, whose qint64 ends at 9223372036854775807,
  // half way through the range of seeds.
  const auto seed = ParseWholeNumber<std::uint64_t>(
      std::string_view(digits.constData(), static_cast<std::size_t>(digits.size())), Sign::Refused);
  if (!seed) return false;
  options.fault_seed = *seed;
  return true;
}

// Built on the first call and kept, so references to its rows stay valid. Row order decides the
// order of taking: in "--fault RULE --faults FILE" the file's rules still come first.
const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> rows = {
      {"server-port",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Server Port: the port Start Server listens on, 1 to 65535. Default 30000."),
       "N", QT_TRANSLATE_NOOP("CommandLine", "a port, 1 to 65535"),
       Integer(1, 65535, [](qint64 n, Options& o) { o.server_port = QString::number(n); })},
      {"start-server",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Start Server once the window shows; a failure is shown as after a click."),
       nullptr, nullptr, Switch(&Options::start_server)},
      {"client",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Client IP/Port: the terminal Connect Client connects to, a dotted IPv4 address (never "
           "a host name) and a port, e.g. 192.168.0.10:5000. Default 127.0.0.1:5000."),
       "HOST:PORT",
       QT_TRANSLATE_NOOP("CommandLine", "a dotted IPv4 address and a port, e.g. 192.168.0.10:5000"),
       TakeClient},
      {"connect",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Connect Client once the window shows (after --start-server); a failure is shown as "
           "after a click."),
       nullptr, nullptr, Switch(&Options::connect)},
      {"main-terminal",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Main terminal number: the number replies and door commands carry, at most three "
           "characters. Default 100."),
       "N",
       QT_TRANSLATE_NOOP("CommandLine", "a terminal number of at most three characters, e.g. 100"),
       Terminal(&Options::main_terminal)},
      {"sub-terminal",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Sub terminal number: the number replies to \"lo\" and \"lc\" carry, at most three "
           "characters. Default 110."),
       "N",
       QT_TRANSLATE_NOOP("CommandLine", "a terminal number of at most three characters, e.g. 100"),
       Terminal(&Options::sub_terminal)},
      {"send-delay",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Send Delay Time Value: the pause after each byte of a control frame, in milliseconds, "
           "0 to 1000. Default 1."),
       "MS", QT_TRANSLATE_NOOP("CommandLine", "milliseconds, 0 to 1000"),
       Integer(0, 1000, [](qint64 n, Options& o) { o.send_delay = QString::number(n); })},
      {"auto-ack",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick the box that answers frames with ACK or 51 automatically (the default)."),
       nullptr,
       QT_TRANSLATE_NOOP("CommandLine",
                         "--auto-ack and --no-auto-ack contradict each other: give one"),
       AutoAck(true)},
      {"no-auto-ack",
       QT_TRANSLATE_NOOP("CommandLine", "Untick the box that answers frames automatically."),
       nullptr,
       QT_TRANSLATE_NOOP("CommandLine",
                         "--auto-ack and --no-auto-ack contradict each other: give one"),
       AutoAck(false)},
      {"auto-open",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick the box that sends the door-open command DO after frames on the client link."),
       nullptr, nullptr, Switch(&Options::auto_open)},
      {"auto-close",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick the box that sends the door-close command DC after frames on the client link."),
       nullptr, nullptr, Switch(&Options::auto_close)},
      {"language",
       QT_TRANSLATE_NOOP("CommandLine",
                         "The language of the window: en (English) or ko (Korean, the window's "
                         "own captions). Default: English where the system's locale asks for "
                         "English (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else Korean."),
       "LANG", QT_TRANSLATE_NOOP("CommandLine", "en or ko"),
       [](const QString& value, Options& o) {
         // An unknown word leaves the field unset, and the unset field is what makes the row
         // refuse it.
         o.language = LanguageNamed(value);
         return o.language.has_value();
       }},
      {"log",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Records every event on both links in FILE, one line each with its UTC time: received "
           "blocks, sent frames with their pacing, connects, disconnects and errors. FILE is "
           "appended to, never truncated; it must open, or the console does not start."),
       "FILE", QT_TRANSLATE_NOOP("CommandLine", "a file name"),
       [](const QString& value, Options& o) {
         o.log_path = value;
         // An empty path stands for no log, so taking an empty name would silently drop the log
         // that was asked for.
         return !value.isEmpty();
       }},
      {"memo-origin",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick Show time and terminal in both memos' context menu: each new line starts with its "
           "time (HH:MM:SS.mmm) and the terminal's ADDRESS:PORT."),
       nullptr, nullptr, Switch(&Options::memo_origin)},
      {"pcap",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Writes the traffic of both links to FILE as a packet capture (pcapng) that Wireshark "
           "and tshark open: each connection a TCP conversation with its real addresses and "
           "ports, each byte at the time it passed. FILE is emptied first; it must open, or the "
           "console does not start. Needs no capture privileges."),
       "FILE", QT_TRANSLATE_NOOP("CommandLine", "a file name"),
       [](const QString& value, Options& o) {
         o.pcap_path = value;
         // Refused for the same reason as in --log: an empty path means no capture.
         return !value.isEmpty();
       }},
      {"scrollback",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Characters each memo keeps, in Mi (1,048,576) characters; 0 for no limit. Default 64."),
       "N", QT_TRANSLATE_NOOP("CommandLine", "a whole number of Mi characters, 0 for no limit"),
       Integer(0, std::numeric_limits<qint64>::max() / kMi,
               [](qint64 n, Options& o) { o.scrollback_chars = n * kMi; })},
      // --faults before --fault: a file's rules are tried before those given one by one.
      {"faults",
       QT_TRANSLATE_NOOP("CommandLine",
                         "Fault rules from FILE, one a line; a # starts a comment. See --fault."),
       "FILE", nullptr, nullptr, TakeFaultFile},
      {"fault",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "A fault in the automatic replies and door commands (never in hand-sent frames): "
           "[on CODES] ACTION [every N | chance P] [for TERMINALS]. CODES: ack, nak, do, dc, any. "
           "ACTION: drop, nak, delay DURATION, bad-check, cut N, twice, pause DURATION. "
           "TERMINALS: terminal numbers or ADDRESS[:PORT] of the peer answered. The first rule "
           "that takes a reply acts. Repeatable. E.g. --fault 'on ack drop every 2'."),
       "RULE", nullptr, nullptr, TakeFault},
      {"fault-seed",
       QT_TRANSLATE_NOOP("CommandLine",
                         "The seed of the draws of 'chance P' fault rules, so a run repeats "
                         "exactly. Default 1."),
       "N", QT_TRANSLATE_NOOP("CommandLine", "a whole number, 0 to 18446744073709551615"),
       TakeSeed},
  };
  return rows;
}

// Why the option's value (or the switch) is refused.
QString Refusal(const OptionRow& row, const QString& value) {
  if (row.value_name == nullptr) return CommandLine::tr(row.wants);
  // For "--send-delay 2000" this reads: --send-delay wants milliseconds, 0 to 1000, not '2000'.
  // Rows with take_or_explain bring their own text and do not come here, as their wants is null.
  return CommandLine::tr("--%1 wants %2, not '%3'")
      .arg(QLatin1String(row.name), CommandLine::tr(row.wants), value);
}

// Qt's own options: the GUI application's (QGuiApplication, QApplication, the X11 platform),
// which it takes out of its arguments, with one dash or two. These take the next argument as
// their value.
const QStringList& QtOptionsWithValue() {
  // The names stand without dashes, since SplitQtOptions strips one or two before it compares.
  static const QStringList names = {"platform",
                                    "platformpluginpath",
                                    "platformtheme",
                                    "plugin",
                                    "qwindowgeometry",
                                    "geometry",
                                    "qwindowtitle",
                                    "title",
                                    "qwindowicon",
                                    "icon",
                                    "session",
                                    "style",
                                    "stylesheet",
                                    "display",
                                    "name",
                                    "visual"};
  return names;
}
// These take none, or theirs after "=".
const QStringList& QtSwitches() {
  static const QStringList names = {"reverse", "widgetcount", "nograb", "dograb", "testability"};
  return names;
}
// Prefixes of options that carry their value in the same argument: "-style=fusion" is matched here
// as one argument, while "-style fusion" is two and is matched by QtOptionsWithValue.
const QStringList& QtOptionsWithAssignedValue() {
  static const QStringList names = {"style=", "stylesheet=", "qmljsdebugger="};
  return names;
}

// Both lists start with the program, because the parser and the GUI application each take the
// first entry for the program's name and not for an option.
struct SplitArguments {
  QStringList console;  // the program, then the console's own arguments
  QStringList qt;       // the program, then Qt's options with their values
};

// Walks the arguments once and gives each to one of the two lists. "PROGRAM --send-delay -10
// -style fusion --connect" leaves PROGRAM, --send-delay, -10, --connect for the console and
// PROGRAM, -style, fusion for Qt.
SplitArguments SplitQtOptions(const QStringList& arguments) {
  SplitArguments split;
  // Without this, arguments[0] below would read past an empty list.
  if (arguments.isEmpty()) return split;
  split.console << arguments[0];
  split.qt << arguments[0];
  const auto takes_value = [](const QString& name) {
    for (const OptionRow& row : OptionTable())
      if (row.value_name != nullptr && name == QLatin1String(row.name)) return true;
    return false;
  };
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--")) {
      // The "--" goes along with the rest, so the parser treats what follows as plain arguments,
      // even a "-style"; ParseCommandLine then refuses them as unexpected.
      split.console << arguments.mid(i);
      break;
    }
    const bool two_dashes = argument.startsWith(QLatin1String("--"));
    // Must come before the tests for Qt's names: in "--log -style" the second argument is the
    // log's file name. "--send-delay=5" does not match a name here and passes on whole, through
    // the last branch.
    if (two_dashes && takes_value(argument.mid(2))) {
      // The value is the next argument, "-10" as much as "10".
      split.console << argument;
      // With the value missing at the end of the line, the option goes on alone and the parser
      // reports it.
      if (i + 1 < arguments.size()) split.console << arguments[++i];
      continue;
    }
    // Stays empty for an argument without a dash and for a lone "-"; both then go to the console's
    // list.
    const QString bare = two_dashes                              ? argument.mid(2)
                         : argument.startsWith(QLatin1Char('-')) ? argument.mid(1)
                                                                 : QString();
    // The prefix must be followed by something: "-style=" with no value is not taken as Qt's and
    // is left to the console's parser.
    const bool assigned = std::any_of(
        QtOptionsWithAssignedValue().begin(), QtOptionsWithAssignedValue().end(),
        [&](const QString& prefix) { return bare.startsWith(prefix) && bare != prefix; });
    if (!bare.isEmpty() && QtOptionsWithValue().contains(bare)) {
      split.qt << argument;
      // Steps over the value too, so it is not looked at as an option of its own.
      if (i + 1 < arguments.size()) split.qt << arguments[++i];
    } else if (!bare.isEmpty() && (QtSwitches().contains(bare) || assigned)) {
      split.qt << argument;
    } else {
      // Unknown options end up here as well, so that the console's parser can refuse them by name.
      split.console << argument;
    }
  }
  return split;
}

}  // namespace

const OptionFiles::Read& OptionFiles::ReadOnce(const QString& path) {
  // The key is the path as typed: two spellings of one file are two entries and two reads.
  const auto known = reads_.find(path);
  if (known != reads_.end()) return known->second;
  Read read;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    read.error = file.errorString();
  } else {
    // A pipe hands its text over in pieces: read until its end, or one byte past the most.
    while (read.contents.size() <= kMostBytes) {
      // Asks for what is left up to one byte past the limit. After 10,000,000 bytes that is
      // 6,777,217. The extra byte tells a file of exactly 16,777,216 bytes, which is taken, from a
      // longer one.
      const QByteArray piece = file.read(kMostBytes + 1 - read.contents.size());
      // An empty piece means the end of the file or a failed read; file.error() below tells which.
      if (piece.isEmpty()) break;
      read.contents += piece;
    }
    if (file.error() != QFileDevice::NoError) {
      read.error = file.errorString();
    } else if (read.contents.size() > kMostBytes) {
      read.error =
          CommandLine::tr("longer than %1 MiB, the most the console reads").arg(kMostBytes >> 20);
    }
    // Drops what was read before a failure, so an entry with an error does not also hold part of a
    // file.
    if (!read.error.isEmpty()) read.contents.clear();
  }
  // Failures are kept too, so a second call gives the same error without opening the file again.
  // The reference stays valid as other paths are added, because std::map does not move its
  // entries.
  return reads_.emplace(path, std::move(read)).first->second;
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments, OptionFiles* files) {
  OptionFiles own_files;
  // With none given, the files read here are kept until this call returns.
  if (files == nullptr) files = &own_files;
  QCommandLineParser parser;
  parser.setApplicationDescription(
      CommandLine::tr("Test console for the TCP link protocol of door-controller terminals."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  std::vector<QCommandLineOption> options;
  // Adds one parser option for each row, in row order. The last loop of this function relies on
  // options[i] belonging to OptionTable()[i].
  for (const OptionRow& row : OptionTable()) {
    // An option made without a value name is a switch to the parser; one with a value name takes a
    // value.
    if (row.value_name == nullptr) {
      options.emplace_back(QString::fromLatin1(row.name), CommandLine::tr(row.help));
    } else {
      options.emplace_back(QString::fromLatin1(row.name), CommandLine::tr(row.help),
                           QString::fromLatin1(row.value_name));
    }
    parser.addOption(options.back());
  }

  ParsedCommandLine result;
  // Returns a copy of the filled result, so that a caller can end with it in one statement.
  // Options taken before the refusal stay in it; the outcome is what says that the line was
  // refused.
  const auto refuse = [&](const QString& why) {
    result.outcome = ParsedCommandLine::Outcome::Error;
    result.text =
        CommandLine::tr("%1: %2\nTry '%1 --help'.").arg(QCoreApplication::applicationName(), why);
    result.exit_code = kBadCommandLineExitCode;
    return result;
  };
  // Comes before the parse, because the parser does not know Qt's options and would refuse them.
  const SplitArguments split = SplitQtOptions(arguments);
  // Set ahead of the returns below, so the results for help, version and errors carry it too.
  result.qt_arguments = split.qt;
  // parse() only reports a failure, where process() would print and end the program by itself.
  if (!parser.parse(split.console)) return refuse(parser.errorText());
  // Asked before the values are judged, so "--help --server-port 0" shows the help and not a
  // refusal. addHelpOption also adds --help-all, which is asked for by name.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    result.outcome = ParsedCommandLine::Outcome::Help;
    result.text = parser.helpText();
    return result;
  }
  // With both --help and --version given, the help wins, as it has returned above.
  if (parser.isSet(version)) {
    result.outcome = ParsedCommandLine::Outcome::Version;
    result.text = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                              QString::fromLatin1(kConsoleVersion));
    return result;
  }
  // The console takes no plain arguments; the first one is named in the refusal.
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(CommandLine::tr("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!parser.isSet(options[i])) continue;
    // Each value in the order given: a repeated option is taken (and checked) every time.
    const OptionRow& row = OptionTable()[i];
    // A switch has no values to list, so one empty string stands in and the loop below runs once,
    // however often the switch was given.
    const QStringList values =
        row.value_name == nullptr ? QStringList{QString()} : parser.values(options[i]);
    for (const QString& value : values) {
      // Tested first, because the rows that set it have a null take, and calling an empty
      // std::function throws.
      if (row.take_or_explain) {
        if (auto why = row.take_or_explain(value, result.options, *files)) return refuse(*why);
      } else if (!row.take(value, result.options)) {
        return refuse(Refusal(row, value));
      }
    }
  }
  // The outcome still has its default here, Run.
  return result;
}

Language LanguageToShow(const CommandLineOptions& options) {
  return options.language ? *options.language : SystemLanguage();
}

// The settings come in by value: the options are written over a copy, and what they do not name
// keeps the value it came with.
ConsoleSettings SettingsOf(const CommandLineOptions& options, ConsoleSettings settings) {
  const auto take = [](std::string& value, const std::optional<QString>& text) {
    if (text) value = QStringToAnsi(*text);
  };
  take(settings.main_terminal, options.main_terminal);
  take(settings.sub_terminal, options.sub_terminal);
  take(settings.send_delay, options.send_delay);
  // This option can tick or untick the box. The two below can only tick theirs, as false there
  // means that the switch was not given.
  if (options.auto_ack) settings.replies.auto_ack = *options.auto_ack;
  if (options.auto_open) settings.replies.auto_door_open = true;
  if (options.auto_close) settings.replies.auto_door_close = true;
  return settings;
}

void ApplyToWindow(const CommandLineOptions& options, TForm1& form) {
  const auto set = [](TEdit* field, const std::optional<QString>& text) {
    if (text) field->setText(*text);
  };
  set(form.ServerPort_Edit, options.server_port);
  set(form.Client_IP_Edit, options.client_address);
  set(form.Client_Port_Edit, options.client_port);
  // Reads the window's present settings, lays the options over them and shows the result, so
  // fields without an option keep their values.
  form.ShowSettings(SettingsOf(options, form.Settings()));
  if (options.memo_origin) {
    form.Memo_ASCII->setShowsOrigin(true);
    form.Memo_HEX->setShowsOrigin(true);
  }
  // A seed other than the default is passed on even without rules; with neither, the window's own
  // rules are left alone.
  if (!options.faults.empty() || options.fault_seed != 1) {
    FaultRules rules(options.fault_seed);
    // Added in the order they were taken, which matters because the first rule that takes a reply
    // acts.
    for (const FaultRule& rule : options.faults) rules.Add(rule);
    form.SetFaultRules(std::move(rules));
  }
}

void StartLinksOnceShown(const CommandLineOptions& options, TForm1& form) {
  if (!options.start_server && !options.connect) return;
  // A timer of zero fires once the event loop runs. With the form as its context it is dropped if
  // the form goes first, so the captured reference is not used after that. The two flags are
  // copied, as the options may be gone by then.
  QTimer::singleShot(0, &form, [&form, start = options.start_server, connect = options.connect] {
    // The server comes first when both are asked for, as the help of --connect promises.
    if (start) form.btnStartServer->click();
    if (connect) form.btnConnectClient->click();
  });
}
