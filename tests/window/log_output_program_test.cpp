// The real program writing its traffic log to what a shell hands it: a pipe whose reader goes
// away, a FIFO, a file another console appends to at the same time. Each console runs as a
// process of its own, terminals played by the test over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frames/control_frame.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/traffic_log_reader.h"

namespace {

QProcessEnvironment OffscreenEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  return environment;
}

std::string Frame(const char* code, const char* number) {
  const ControlFrameBytes f = ControlFrame(code, number);
  return std::string(f.begin(), f.end());
}

// A console with its server listening on a port of its own and a traffic log in log_path.
struct Console {
  explicit Console(const QString& log_path) : port(UnusedPort()) {
    process.setProcessEnvironment(OffscreenEnvironment());
    arguments = {"--server-port", QString::number(port), "--start-server", "--no-auto-ack", "--log",
                 log_path};
  }
  void Start() { process.start(VORN_CONSOLE_PATH, arguments); }
  // A terminal connected to the console's server, once it listens.
  std::optional<PeerConnection> Terminal(int timeout_ms = 10000) {
    std::optional<PeerConnection> link;
    WaitUntil(
        [&] {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_port = htons(static_cast<std::uint16_t>(port));
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            link.emplace(fd);
            return true;
          }
          ::close(fd);
          return process.state() == QProcess::NotRunning;
        },
        timeout_ms);
    return link;
  }
  // Ends it as a script would (SIGTERM); true when it ended the ordinary way, with code 0.
  bool Stop() {
    if (process.state() == QProcess::NotRunning) return false;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
  }

  int port;
  QStringList arguments;
  QProcess process;
};

// `vorn-comm-test --log /dev/stdout | head -c1`: once head has its byte and is gone, the next
// line of the log meets a pipe without a reader. The log stops; the console goes on.
TEST(LogOutputProgram, APipeWhoseReaderWentAwayStopsTheLogNotTheConsole) {
  Console console(QStringLiteral("/dev/stdout"));
  QProcess head;
  console.process.setStandardOutputProcess(&head);
  head.start("head", {"-c1"});
  console.Start();
  ASSERT_TRUE(console.process.waitForStarted());
  std::optional<PeerConnection> terminal = console.Terminal();
  ASSERT_TRUE(terminal) << console.process.readAllStandardError().toStdString();
  terminal->Send(Frame("xy", "100"));
  ASSERT_TRUE(head.waitForFinished(10000));
  EXPECT_EQ(head.readAllStandardOutput(), "2");  // the first byte of the first line's year
  // Now each line logged goes to a pipe nobody reads.
  for (int i = 0; i < 3; ++i) {
    terminal->Send(Frame("xy", "100"));
    SpinFor(150);
  }
  std::optional<PeerConnection> another = console.Terminal();
  ASSERT_TRUE(another);
  another->Send(Frame("xy", "100"));
  SpinFor(300);
  EXPECT_EQ(console.process.state(), QProcess::Running)
      << "exit " << console.process.exitCode() << " status " << console.process.exitStatus();
  EXPECT_TRUE(console.Stop());
}

// `cat FIFO` as the log's reader: cat ends at the first end of file it sees, so the console
// must open the FIFO once and keep it open to the end. Then cat has every line, and the
// console is not left waiting for a second reader.
TEST(LogOutputProgram, AFifoIsOpenedOnceAndItsReaderGetsEveryLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath("traffic.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString copy = dir.filePath("copy.log");
  QProcess cat;
  cat.setStandardOutputFile(copy);
  cat.start("cat", {fifo});
  ASSERT_TRUE(cat.waitForStarted());
  Console console(fifo);
  console.Start();
  std::optional<PeerConnection> terminal = console.Terminal();
  ASSERT_TRUE(terminal) << console.process.readAllStandardError().toStdString();
  terminal->Send(Frame("xy", "100"));
  SpinFor(300);
  terminal->Close();
  SpinFor(200);
  EXPECT_TRUE(console.Stop());
  ASSERT_TRUE(cat.waitForFinished(10000));
  std::vector<std::string> events;
  for (const LogLine& line : ReadLogFile(copy.toStdString())) events.push_back(line.event);
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "recv", "disconnect"}));
}

}  // namespace
