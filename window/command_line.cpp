#include "window/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "connections/os_socket.h"
#include "platform/cp949.h"
#include "platform/int_conversion.h"
#include "translations/translation.h"
#include "window/fault_text.h"
#include "window/form1.h"

namespace {

// The context of the command line's texts in the translations.
class CommandLine {
  Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

// Takes an option's value (empty for a switch) into the options; returns why it is refused,
// or nothing.
using TakeValue = std::function<std::optional<QString>(const QString& value, CommandLineOptions&)>;

struct OptionRow {
  const char* name;
  const char* help;
  const char* value_name;  // null: a switch without a value
  TakeValue take;
};

std::optional<QString> TakeScrollback(const QString& value, CommandLineOptions& options) {
  constexpr qint64 kMi = qint64{1} << 20;
  bool ok = false;
  const qint64 mi = value.toLongLong(&ok);
  if (!ok || mi < 0 || mi > std::numeric_limits<qint64>::max() / kMi) {
    return CommandLine::tr(
               "--scrollback wants a whole number of Mi characters, 0 for no limit, not '%1'")
        .arg(value);
  }
  options.scrollback_chars = mi * kMi;
  return std::nullopt;
}

// A TCP port in decimal, 1 to 65535, as its field's text; nothing when it is not one.
std::optional<QString> PortText(const QString& text) {
  static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,5}$"));
  if (!kDigits.match(text).hasMatch()) return std::nullopt;
  const int port = text.toInt();
  if (port < 1 || port > 65535) return std::nullopt;
  return QString::number(port);
}

// Whether the text converts the way the window reads its number fields.
bool ConvertsLikeAField(const QString& text) {
  try {
    StrToInt(QStringToAnsi(text));
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

std::optional<QString> TakeServerPort(const QString& value, CommandLineOptions& options) {
  options.server_port = PortText(value);
  if (!options.server_port)
    return CommandLine::tr("--server-port wants a port, 1 to 65535, not '%1'").arg(value);
  return std::nullopt;
}

std::optional<QString> TakeClient(const QString& value, CommandLineOptions& options) {
  const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
  const QString address = colon < 0 ? value : value.left(colon);
  const std::optional<QString> port = colon < 0 ? std::nullopt : PortText(value.mid(colon + 1));
  if (!OsIsDottedIPv4(address.toStdString()) || !port) {
    return CommandLine::tr(
               "--client wants a dotted IPv4 address and a port, e.g. 192.168.0.10:5000, not "
               "'%1'")
        .arg(value);
  }
  options.client_address = address;
  options.client_port = port;
  return std::nullopt;
}

// The terminal-number fields take at most three characters, and a number.
std::optional<QString> TakeTerminal(const char* option, const QString& value,
                                    std::optional<QString>& field) {
  if (value.size() > 3 || !ConvertsLikeAField(value)) {
    return CommandLine::tr(
               "--%1 wants a terminal number of at most three characters, e.g. 100, not '%2'")
        .arg(QLatin1String(option), value);
  }
  field = value;
  return std::nullopt;
}

std::optional<QString> TakeSendDelay(const QString& value, CommandLineOptions& options) {
  if (!ConvertsLikeAField(value) || StrToInt(QStringToAnsi(value)) < 0 ||
      StrToInt(QStringToAnsi(value)) > 1000) {
    return CommandLine::tr("--send-delay wants milliseconds, 0 to 1000, not '%1'").arg(value);
  }
  options.send_delay = value;
  return std::nullopt;
}

std::optional<QString> TakeAutoAck(bool ticked, CommandLineOptions& options) {
  if (options.auto_ack && *options.auto_ack != ticked)
    return CommandLine::tr("--auto-ack and --no-auto-ack contradict each other: give one");
  options.auto_ack = ticked;
  return std::nullopt;
}

std::optional<QString> TakeLanguage(const QString& value, CommandLineOptions& options) {
  options.language = LanguageNamed(value);
  if (!options.language) return CommandLine::tr("--language wants en or ko, not '%1'").arg(value);
  return std::nullopt;
}

std::optional<QString> TakeLog(const QString& value, CommandLineOptions& options) {
  if (value.isEmpty()) return CommandLine::tr("--log wants a file name");
  options.log_path = value;
  return std::nullopt;
}

std::optional<QString> TakeFault(const QString& value, CommandLineOptions& options) {
  const std::string rule = value.toStdString();
  auto parsed = ParseFaultRule(rule);
  if (const auto* error = std::get_if<FaultParseError>(&parsed))
    return CommandLine::tr("--fault: %1").arg(FaultRefusalText(rule, *error));
  options.faults.push_back(std::get<FaultRule>(std::move(parsed)));
  return std::nullopt;
}

std::optional<QString> TakeFaultFile(const QString& value, CommandLineOptions& options) {
  QFile file(value);
  if (!file.open(QIODevice::ReadOnly))
    return CommandLine::tr("--faults cannot read %1: %2").arg(value, file.errorString());
  const QByteArray contents = file.readAll();
  auto parsed = ParseFaultFile(std::string_view(contents.constData(), contents.size()));
  if (const auto* error = std::get_if<FaultFileError>(&parsed)) {
    return CommandLine::tr("--faults %1, line %2: %3")
        .arg(value, QString::number(error->line), FaultRefusalText(error->text, error->error));
  }
  for (FaultRule& rule : std::get<std::vector<FaultRule>>(parsed))
    options.faults.push_back(std::move(rule));
  return std::nullopt;
}

std::optional<QString> TakeFaultSeed(const QString& value, CommandLineOptions& options) {
  static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,20}$"));
  bool ok = false;
  const qulonglong seed = value.toULongLong(&ok);
  if (!kDigits.match(value).hasMatch() || !ok)
    return CommandLine::tr("--fault-seed wants a whole number, 0 or more, not '%1'").arg(value);
  options.fault_seed = seed;
  return std::nullopt;
}

const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> rows = {
      {"server-port",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Server Port: the port Start Server listens on, 1 to 65535. Default 30000."),
       "N", TakeServerPort},
      {"start-server",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Start Server once the window shows; a failure is shown as after a click."),
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.start_server = true;
         return std::nullopt;
       }},
      {"client",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Client IP/Port: the terminal Connect Client connects to, a dotted IPv4 address (never "
           "a host name) and a port, e.g. 192.168.0.10:5000. Default 127.0.0.1:5000."),
       "HOST:PORT", TakeClient},
      {"connect",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Connect Client once the window shows (after --start-server); a failure is shown as "
           "after a click."),
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.connect = true;
         return std::nullopt;
       }},
      {"main-terminal",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Main terminal number: the number replies and door commands carry, at most three "
           "characters. Default 100."),
       "N",
       [](const QString& v, CommandLineOptions& o) {
         return TakeTerminal("main-terminal", v, o.main_terminal);
       }},
      {"sub-terminal",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Sub terminal number: the number replies to \"lo\" and \"lc\" carry, at most three "
           "characters. Default 110."),
       "N",
       [](const QString& v, CommandLineOptions& o) {
         return TakeTerminal("sub-terminal", v, o.sub_terminal);
       }},
      {"send-delay",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Send Delay Time Value: the pause after each byte of a control frame, in milliseconds, "
           "0 to 1000. Default 1."),
       "MS", TakeSendDelay},
      {"auto-ack",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick the box that answers frames with ACK or 51 automatically (the default)."),
       nullptr, [](const QString&, CommandLineOptions& o) { return TakeAutoAck(true, o); }},
      {"no-auto-ack",
       QT_TRANSLATE_NOOP("CommandLine", "Untick the box that answers frames automatically."),
       nullptr, [](const QString&, CommandLineOptions& o) { return TakeAutoAck(false, o); }},
      {"auto-open",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick the box that sends the door-open command DO after frames on the client link."),
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.auto_open = true;
         return std::nullopt;
       }},
      {"auto-close",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Tick the box that sends the door-close command DC after frames on the client link."),
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.auto_close = true;
         return std::nullopt;
       }},
      {"language",
       QT_TRANSLATE_NOOP("CommandLine",
                         "The language of the window: en (English) or ko (Korean, the window's "
                         "own captions). Default: English where the system's locale asks for "
                         "English (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else Korean."),
       "LANG", TakeLanguage},
      {"log",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Records every event on both links in FILE, one line each with its UTC time: received "
           "blocks, sent frames with their pacing, connects, disconnects and errors. FILE is "
           "appended to, never truncated; it must open, or the console does not start."),
       "FILE", TakeLog},
      {"scrollback",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "Characters each memo keeps, in Mi (1,048,576) characters; 0 for no limit. Default 64."),
       "N", TakeScrollback},
      // --faults before --fault: a file's rules are tried before those given one by one.
      {"faults",
       QT_TRANSLATE_NOOP("CommandLine",
                         "Fault rules from FILE, one a line; a # starts a comment. See --fault."),
       "FILE", TakeFaultFile},
      {"fault",
       QT_TRANSLATE_NOOP(
           "CommandLine",
           "A fault in the automatic replies and door commands (never in hand-sent frames): "
           "[on CODES] ACTION [every N | chance P] [for TERMINALS]. CODES: ack, nak, do, dc, any. "
           "ACTION: drop, nak, delay DURATION, bad-check, cut N, twice, pause DURATION. "
           "TERMINALS: terminal numbers or ADDRESS[:PORT] of the peer answered. The first rule "
           "that takes a reply acts. Repeatable. E.g. --fault 'on ack drop every 2'."),
       "RULE", TakeFault},
      {"fault-seed",
       QT_TRANSLATE_NOOP("CommandLine",
                         "The seed of the draws of 'chance P' fault rules, so a run repeats "
                         "exactly. Default 1."),
       "N", TakeFaultSeed},
  };
  return rows;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      CommandLine::tr("Test console for the TCP link protocol of door-controller terminals."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  std::vector<QCommandLineOption> options;
  for (const OptionRow& row : OptionTable()) {
    if (row.value_name == nullptr) {
      options.emplace_back(QString::fromLatin1(row.name), CommandLine::tr(row.help));
    } else {
      options.emplace_back(QString::fromLatin1(row.name), CommandLine::tr(row.help),
                           QString::fromLatin1(row.value_name));
    }
    parser.addOption(options.back());
  }

  ParsedCommandLine result;
  const auto refuse = [&](const QString& why) {
    result.outcome = ParsedCommandLine::Outcome::Error;
    result.text =
        CommandLine::tr("%1: %2\nTry '%1 --help'.").arg(QCoreApplication::applicationName(), why);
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
    return refuse(CommandLine::tr("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!parser.isSet(options[i])) continue;
    // Each value in the order given: a repeated option is taken (and checked) every time.
    const QStringList values =
        OptionTable()[i].value_name == nullptr ? QStringList{QString()} : parser.values(options[i]);
    for (const QString& value : values) {
      if (auto why = OptionTable()[i].take(value, result.options)) return refuse(*why);
    }
  }
  return result;
}

Language LanguageToShow(const CommandLineOptions& options) {
  return options.language ? *options.language : SystemLanguage();
}

void ApplyToWindow(const CommandLineOptions& options, TForm1& form) {
  const auto set = [](TEdit* field, const std::optional<QString>& text) {
    if (text) field->setText(*text);
  };
  set(form.ServerPort_Edit, options.server_port);
  set(form.Client_IP_Edit, options.client_address);
  set(form.Client_Port_Edit, options.client_port);
  set(form.m_term_id_edit, options.main_terminal);
  set(form.m_sub_term_id_edit, options.sub_terminal);
  set(form.m_send_delay_time_edit, options.send_delay);
  if (options.auto_ack) form.m_auto_ack_flag->SetChecked(*options.auto_ack);
  if (options.auto_open) form.m_auto_do_flag->SetChecked(true);
  if (options.auto_close) form.m_auto_dc_flag->SetChecked(true);
  if (!options.faults.empty() || options.fault_seed != 1) {
    FaultRules rules(options.fault_seed);
    for (const FaultRule& rule : options.faults) rules.Add(rule);
    form.SetFaultRules(std::move(rules));
  }
}

void StartLinksOnceShown(const CommandLineOptions& options, TForm1& form) {
  if (!options.start_server && !options.connect) return;
  QTimer::singleShot(0, &form, [&form, start = options.start_server, connect = options.connect] {
    if (start) form.btnStartServer->click();
    if (connect) form.btnConnectClient->click();
  });
}
