// The real program writing its traffic log (or capture) to what a shell hands it: a pipe whose
// reader goes away, a FIFO, a file another console appends to at the same time. Each console runs
// as a process of its own, terminals played by the test over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/traffic_log_reader.h"

namespace {

QProcessEnvironment OffscreenEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  return environment;
}

// A console with its server listening on a port of its own and a traffic log in log_path (or,
// with option "--pcap", a capture).
struct Console {
  explicit Console(const QString& log_path, const QString& option = QStringLiteral("--log"))
      : port(UnusedPort()) {
    process.setProcessEnvironment(OffscreenEnvironment());
    arguments = {"--server-port", QString::number(port), "--start-server", "--no-auto-ack", option,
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

// `cat FIFO` as the reader of what option ("--log", "--pcap") writes to the FIFO, while a
// terminal connects, sends a frame and closes: cat ends at the first end of file it sees, so
// the console must open the FIFO once and keep it open to the end. Then cat has everything,
// and the console is not left waiting for a second reader. cat's copy goes to *copy's path.
void CopyThroughFifo(const QTemporaryDir& dir, const QString& option, QString* copy) {
  const QString fifo = dir.filePath("traffic.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  *copy = dir.filePath("copy");
  QProcess cat;
  cat.setStandardOutputFile(*copy);
  cat.start("cat", {fifo});
  ASSERT_TRUE(cat.waitForStarted());
  Console console(fifo, option);
  console.Start();
  std::optional<PeerConnection> terminal = console.Terminal();
  ASSERT_TRUE(terminal) << console.process.readAllStandardError().toStdString();
  terminal->Send(Frame("xy", "100"));
  SpinFor(300);
  terminal->Close();
  SpinFor(200);
  EXPECT_TRUE(console.Stop());
  ASSERT_TRUE(cat.waitForFinished(10000));
}

TEST(LogOutputProgram, AFifoIsOpenedOnceAndItsReaderGetsEveryLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString copy;
  ASSERT_NO_FATAL_FAILURE(CopyThroughFifo(dir, QStringLiteral("--log"), &copy));
  std::vector<std::string> events;
  for (const LogLine& line : ReadLogFile(copy.toStdString())) events.push_back(line.event);
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "recv", "disconnect"}));
}

// The pcapng blocks of a file, by type (little-endian, as the capture writes them); empty when
// the bytes do not end on a block's end.
std::vector<std::uint32_t> BlockTypesOf(const QByteArray& file) {
  std::vector<std::uint32_t> types;
  const auto word = [&](qsizetype at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(file[at + i]);
    return value;
  };
  qsizetype at = 0;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = word(at + 4);
    if (length < 12 || length % 4 != 0 || at + length > file.size()) return {};
    types.push_back(word(at));
    at += length;
  }
  if (at != file.size()) return {};
  return types;
}

// The capture's reader, too, gets one stream: one header, then the connection's packets.
TEST(LogOutputProgram, ACaptureFifoIsOpenedOnceAndItsReaderGetsEveryPacket) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString copy;
  ASSERT_NO_FATAL_FAILURE(CopyThroughFifo(dir, QStringLiteral("--pcap"), &copy));
  QFile file(copy);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A, kInterface = 1, kPacket = 6;
  const std::vector<std::uint32_t> types = BlockTypesOf(bytes);
  ASSERT_GE(types.size(), 2u) << bytes.size() << " bytes";
  EXPECT_EQ(types[0], kSectionHeader);
  EXPECT_EQ(types[1], kInterface);
  // The handshake, the frame, the close: no second header, and a packet for each.
  const std::vector<std::uint32_t> packets(types.begin() + 2, types.end());
  EXPECT_GE(packets.size(), 5u);
  EXPECT_EQ(std::count(packets.begin(), packets.end(), kPacket),
            static_cast<std::ptrdiff_t>(packets.size()));
  EXPECT_TRUE(bytes.contains(QByteArray::fromStdString(Frame("xy", "100"))));
}

std::string HexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return hex;
}

// The terminal's own end of a link, as the log names it.
std::string EndOf(const PeerConnection& terminal) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(terminal.Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Two consoles log into one file while each takes a flood: blocks of up to a mebibyte, lines
// of a few mebibytes, written at the same time. Every line must be whole: each console's
// received bytes read back from its own lines, in order, and no line spoilt by the other's.
TEST(LogOutputProgram, TwoConsolesLoggingToOneFileNeverTearEachOthersLines) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("shared.log");
  Console first(path);
  Console second(path);
  first.Start();
  second.Start();
  std::optional<PeerConnection> a = first.Terminal();
  std::optional<PeerConnection> b = second.Terminal();
  ASSERT_TRUE(a && b);
  constexpr std::size_t kFlood = 6u << 20;
  // Printable bytes, so each line carries them three times over (hex and text).
  std::string to_first(kFlood, '\0');
  std::string to_second(kFlood, '\0');
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t i = 0; i < kFlood; ++i) {
    to_first[i] = alphabet[(i * 7 + i / 61) % alphabet.size()];
    to_second[i] = alphabet[(i * 11 + i / 53) % alphabet.size()];
  }
  std::string_view left_a = to_first;
  std::string_view left_b = to_second;
  ASSERT_TRUE(WaitUntil(
      [&] {
        left_a.remove_prefix(a->SendSome(left_a));
        left_b.remove_prefix(b->SendSome(left_b));
        return left_a.empty() && left_b.empty();
      },
      60000));
  // Everything is logged once the file holds at least the hex and text of every byte and has
  // not grown for half a second (the log writes within a tenth).
  qint64 size = -1;
  QElapsedTimer unchanged;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const qint64 now = QFileInfo(path).size();
        if (now != size) unchanged.start();
        size = now;
        return size >= static_cast<qint64>(6 * kFlood) && unchanged.elapsed() >= 500;
      },
      60000));
  EXPECT_TRUE(first.Stop());
  EXPECT_TRUE(second.Stop());

  std::string logged_a;
  std::string logged_b;
  const std::string end_a = EndOf(*a);
  const std::string end_b = EndOf(*b);
  std::size_t lines = 0;
  for (const LogLine& line : ReadLogFile(path.toStdString())) {
    ++lines;
    if (line.event != "recv") continue;
    const std::string end = line.address + ":" + line.port;
    ASSERT_TRUE(end == end_a || end == end_b) << end;
    (end == end_a ? logged_a : logged_b) += FieldOf(line, "hex").value_or("?");
  }
  EXPECT_GT(lines, 4u);
  EXPECT_TRUE(logged_a == HexOf(to_first)) << logged_a.size() << " hex digits from the first";
  EXPECT_TRUE(logged_b == HexOf(to_second)) << logged_b.size() << " hex digits from the second";
}

}  // namespace
