// The console's command line given to the real program, as a Linux shell gives it: a bad one
// refused before any window where there is no X display, rules read from a FIFO, and a lab run
// stopped with SIGTERM whose traffic log and capture are read back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <string>

#include "console_fixture.h"
#include "support/control_frames.h"
#include "support/socket_helpers.h"
#include "support/traffic_log_reader.h"
#include "support/tshark.h"
#include "window/command_line.h"

namespace {

using Outcome = ParsedCommandLine::Outcome;

FaultRule ParsedRule(std::string_view text) {
  return std::get<FaultRule>(ParseFaultRule(text));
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

// Whether the log file comes to hold text within ten seconds (its lines reach the file within
// the log's flush interval).
bool WaitForLogText(const QString& log_path, const char* text) {
  return WaitUntil(
      [&] {
        QFile log(log_path);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(text);
      },
      10000);
}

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
  ASSERT_TRUE(WaitForLogText(log_path, "hex=024443"));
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
  const QString log_path = dir.filePath("lab.log");
  const int server_port = UnusedPort();
  PeerListener client_terminal;  // its connection tells the console is up
  QProcess console;
  console.setProcessEnvironment(OffscreenEnvironment());
  console.start(VORN_CONSOLE_PATH,
                {"--server-port", QString::number(server_port), "--start-server", "--client",
                 "127.0.0.1:" + QString::number(client_terminal.Port()), "--connect", "--pcap",
                 pcap_path, "--log", log_path});
  ASSERT_TRUE(console.waitForStarted());
  PeerConnection client_link = client_terminal.Accept(10000);
  ASSERT_TRUE(client_link.IsOpen()) << console.readAllStandardError().toStdString();
  client_link.Send(Frame("xy", "100"));
  EXPECT_EQ(client_link.ReadExactly(10), kAck100);
  // A paced frame is recorded once its 10 ms tail has passed, in the log and the capture at
  // once: its packets come before what arrives after that in the file (they carry the times the
  // bytes left either way). The log's line for it says the tail has passed.
  ASSERT_TRUE(WaitForLogText(log_path, "hex=023630"));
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
