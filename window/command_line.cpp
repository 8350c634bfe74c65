#include "window/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "connections/os_socket.h"
#include "platform/cp949.h"
#include "platform/int_conversion.h"
#include "window/form1.h"

namespace {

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
    return QStringLiteral(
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
    return QStringLiteral("--server-port wants a port, 1 to 65535, not '%1'").arg(value);
  return std::nullopt;
}

std::optional<QString> TakeClient(const QString& value, CommandLineOptions& options) {
  const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
  const QString address = colon < 0 ? value : value.left(colon);
  const std::optional<QString> port = colon < 0 ? std::nullopt : PortText(value.mid(colon + 1));
  if (!OsIsDottedIPv4(address.toStdString()) || !port) {
    return QStringLiteral(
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
    return QStringLiteral(
               "--%1 wants a terminal number of at most three characters, e.g. 100, "
               "not '%2'")
        .arg(QLatin1String(option), value);
  }
  field = value;
  return std::nullopt;
}

std::optional<QString> TakeSendDelay(const QString& value, CommandLineOptions& options) {
  if (!ConvertsLikeAField(value) || StrToInt(QStringToAnsi(value)) < 0 ||
      StrToInt(QStringToAnsi(value)) > 1000) {
    return QStringLiteral("--send-delay wants milliseconds, 0 to 1000, not '%1'").arg(value);
  }
  options.send_delay = value;
  return std::nullopt;
}

std::optional<QString> TakeAutoAck(bool ticked, CommandLineOptions& options) {
  if (options.auto_ack && *options.auto_ack != ticked)
    return QStringLiteral("--auto-ack and --no-auto-ack contradict each other: give one");
  options.auto_ack = ticked;
  return std::nullopt;
}

std::optional<QString> TakeLog(const QString& value, CommandLineOptions& options) {
  if (value.isEmpty()) return QStringLiteral("--log wants a file name");
  options.log_path = value;
  return std::nullopt;
}

std::optional<QString> TakePcap(const QString& value, CommandLineOptions& options) {
  if (value.isEmpty()) return QStringLiteral("--pcap wants a file name");
  options.pcap_path = value;
  return std::nullopt;
}

const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> rows = {
      {"server-port", "Server Port: the port Start Server listens on, 1 to 65535. Default 30000.",
       "N", TakeServerPort},
      {"start-server", "Start Server once the window shows; a failure is shown as after a click.",
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.start_server = true;
         return std::nullopt;
       }},
      {"client",
       "Client IP/Port: the terminal Connect Client connects to, a dotted IPv4 address (never "
       "a host name) and a port, e.g. 192.168.0.10:5000. Default 127.0.0.1:5000.",
       "HOST:PORT", TakeClient},
      {"connect",
       "Connect Client once the window shows (after --start-server); a failure is shown as "
       "after a click.",
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.connect = true;
         return std::nullopt;
       }},
      {"main-terminal",
       "Main terminal number: the number replies and door commands carry, at most three "
       "characters. Default 100.",
       "N",
       [](const QString& v, CommandLineOptions& o) {
         return TakeTerminal("main-terminal", v, o.main_terminal);
       }},
      {"sub-terminal",
       "Sub terminal number: the number replies to \"lo\" and \"lc\" carry, at most three "
       "characters. Default 110.",
       "N",
       [](const QString& v, CommandLineOptions& o) {
         return TakeTerminal("sub-terminal", v, o.sub_terminal);
       }},
      {"send-delay",
       "Send Delay Time Value: the pause after each byte of a control frame, in milliseconds, "
       "0 to 1000. Default 1.",
       "MS", TakeSendDelay},
      {"auto-ack", "Tick the box that answers frames with ACK or 51 automatically (the default).",
       nullptr, [](const QString&, CommandLineOptions& o) { return TakeAutoAck(true, o); }},
      {"no-auto-ack", "Untick the box that answers frames automatically.", nullptr,
       [](const QString&, CommandLineOptions& o) { return TakeAutoAck(false, o); }},
      {"auto-open",
       "Tick the box that sends the door-open command DO after frames on the client link.", nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.auto_open = true;
         return std::nullopt;
       }},
      {"auto-close",
       "Tick the box that sends the door-close command DC after frames on the client link.",
       nullptr,
       [](const QString&, CommandLineOptions& o) -> std::optional<QString> {
         o.auto_close = true;
         return std::nullopt;
       }},
      {"log",
       "Records every event on both links in FILE, one line each with its UTC time: received "
       "blocks, sent frames with their pacing, connects, disconnects and errors. FILE is "
       "appended to, never truncated; it must open, or the console does not start.",
       "FILE", TakeLog},
      {"pcap",
       "Writes the traffic of both links to FILE as a packet capture (pcapng) that Wireshark "
       "and tshark open: each connection a TCP conversation with its real addresses and "
       "ports, each byte at the time it passed. FILE is emptied first; it must open, or the "
       "console does not start. Needs no capture privileges.",
       "FILE", TakePcap},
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
    if (row.value_name == nullptr) {
      options.emplace_back(QString::fromLatin1(row.name), QString::fromUtf8(row.help));
    } else {
      options.emplace_back(QString::fromLatin1(row.name), QString::fromUtf8(row.help),
                           QString::fromLatin1(row.value_name));
    }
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
    const QString value =
        OptionTable()[i].value_name == nullptr ? QString() : parser.value(options[i]);
    if (auto why = OptionTable()[i].take(value, result.options)) return refuse(*why);
  }
  return result;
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
}

void StartLinksOnceShown(const CommandLineOptions& options, TForm1& form) {
  if (!options.start_server && !options.connect) return;
  QTimer::singleShot(0, &form, [&form, start = options.start_server, connect = options.connect] {
    if (start) form.btnStartServer->click();
    if (connect) form.btnConnectClient->click();
  });
}
