// vorn-terminal against a plain loopback peer that the test drives byte by byte: what it shows
// of what it reads, how it answers, and the faults it plays.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "connections/os_loopback.h"
#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/event_loop.h"
#include "support/hex_bytes.h"
#include "support/loopback_peer.h"
#include "terminal_process.h"

namespace {

// Generous: on a busy machine starting the program can take seconds.
constexpr int kStartTimeoutMs = 20000;

QStringList ConnectTo(const PeerListener& peer) {
  return {"--connect", "127.0.0.1:" + QString::number(peer.Port())};
}

TEST(TerminalAgainstPeer, EveryByteReadIsShownDecoded) {
  PeerListener peer;
  TerminalProcess terminal;
  terminal.Start(ConnectTo(peer));
  PeerConnection link = peer.Accept(kStartTimeoutMs);
  ASSERT_TRUE(link.IsOpen()) << terminal.Output().toStdString() << terminal.Errors().toStdString();
  ASSERT_FALSE(terminal.WaitForLine(" all up ").isEmpty());

  link.Send("AB" + FromHex("02 36 30 31 30 30 30 30 38 03"));    // wrong check character
  link.Send(FromHex("01 30 31 31 78 46 4D 59 34 35 46 38 04"));  // wrong CRC text
  for (char byte : Frame("DO", "100")) {                         // paced, 5 ms apart
    link.Send(std::string(1, byte));
    SpinFor(5);
  }
  link.Send(FromHex("02 36"));  // a frame that never ends
  ASSERT_FALSE(terminal.WaitForLine("control DO 100").isEmpty());
  link.Close();
  ASSERT_FALSE(terminal.WaitForLine("connect.0 closed by the other end").isEmpty());
  terminal.Type("quit");
  EXPECT_EQ(terminal.WaitForExit(), 0);

  const QString out = terminal.Output();
  EXPECT_TRUE(out.contains(" connect.0 < bytes 41 42\n")) << out.toStdString();
  EXPECT_TRUE(out.contains(" connect.0 < control 60 100 check wrong 38 (want 37)\n"));
  EXPECT_TRUE(out.contains(" connect.0 < data \"011xFMY\" crc 45F8 wrong (want 45F9)\n"));
  EXPECT_TRUE(QRegularExpression(" connect\\.0 < control DO 100 check ok pieces \\d+ pauses ")
                  .match(out)
                  .hasMatch())
      << out.toStdString();
  EXPECT_TRUE(out.contains(" connect.0 < bytes 02 36 (incomplete)\n"));
  EXPECT_TRUE(out.contains(", 1 check errors, 1 CRC errors\n"));
  EXPECT_TRUE(out.contains("links: 1 opened, 0 failed, 1 closed by the other end"));
}

TEST(TerminalAgainstPeer, DoorCommandsAreAnsweredOnlyWhenAskedAndACloseFollowsItsCount) {
  TerminalProcess terminal;
  terminal.Start({"--listen", "127.0.0.1:0", "--doors", "answer", "--close-after", "2"});
  PeerConnection link = PeerConnection::ConnectTo(terminal.ListeningPort());
  ASSERT_FALSE(terminal.WaitForLine(" all up ").isEmpty());
  link.Send(Frame("DO", "100"));
  EXPECT_EQ(link.ReadExactly(10), kAck100);  // its own number
  link.Send(Frame("DC", "555"));
  EXPECT_EQ(link.ReadExactly(10), kAck100);
  // Two frames received: the terminal closes the link.
  EXPECT_TRUE(link.WaitForClose());
  EXPECT_FALSE(terminal.WaitForLine("listen.0 closed").isEmpty());
  terminal.Type("quit");
  EXPECT_EQ(terminal.WaitForExit(), 0);

  TerminalProcess silent;
  silent.Start({"--listen", "127.0.0.1:0", "--number", "7"});
  PeerConnection quiet_link = PeerConnection::ConnectTo(silent.ListeningPort());
  ASSERT_FALSE(silent.WaitForLine(" all up ").isEmpty());
  quiet_link.Send(Frame("DO", "007"));
  ASSERT_FALSE(silent.WaitForLine("listen.0 < control DO 007").isEmpty());
  EXPECT_EQ(quiet_link.ReadFor(300), "");
}

TEST(TerminalAgainstPeer, AResetAfterATime) {
  PeerListener peer;
  TerminalProcess terminal;
  terminal.Start(ConnectTo(peer) + QStringList{"--reset-after", "200ms"});
  PeerConnection link = peer.Accept(kStartTimeoutMs);
  ASSERT_TRUE(link.IsOpen()) << terminal.Output().toStdString() << terminal.Errors().toStdString();
  EXPECT_TRUE(link.WaitForClose(3000));
  EXPECT_FALSE(terminal.WaitForLine("connect.0 reset").isEmpty());
  terminal.Type("quit");
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST(TerminalAgainstPeer, StopReadingLeavesTheRestUnread) {
  PeerListener peer;
  TerminalProcess terminal;
  terminal.Start(ConnectTo(peer) + QStringList{"--stop-reading-after", "1"});
  PeerConnection link = peer.Accept(kStartTimeoutMs);
  ASSERT_TRUE(link.IsOpen()) << terminal.Output().toStdString() << terminal.Errors().toStdString();
  link.Send(kAck100);
  ASSERT_FALSE(terminal.WaitForLine("connect.0 stopped reading").isEmpty());
  link.Send(Frame("DO", "100"));
  SpinFor(300);
  terminal.Type("quit");
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_FALSE(terminal.Output().contains("DO 100"));
  EXPECT_TRUE(terminal.Output().contains("1 received (1 control"));
}

TEST(TerminalAgainstPeer, ManyTerminalsEachWithItsOwnNumber) {
  PeerListener peer;
  TerminalProcess terminal;
  terminal.Start(ConnectTo(peer) + QStringList{"--terminals", "3", "--number", "998", "--send",
                                               "send 60", "--count", "2", "--every", "100ms",
                                               "--linger", "200ms", "--quiet"});
  std::vector<PeerConnection> links;
  for (int i = 0; i < 3; ++i) {
    links.push_back(peer.Accept(kStartTimeoutMs));
    ASSERT_TRUE(links.back().IsOpen()) << terminal.Output().toStdString();
  }
  std::multiset<std::string> got;
  for (PeerConnection& link : links) got.insert(link.ReadExactly(20));
  // Past 999 a number keeps the first three characters of its digits, as the console's do.
  EXPECT_EQ(got, (std::multiset<std::string>{Frame("60", "998") + Frame("60", "998"),
                                             Frame("60", "999") + Frame("60", "999"),
                                             kAck100 + kAck100}));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.Output().contains("summary: 6 sent (60 bytes)"));
  EXPECT_FALSE(terminal.Output().contains(" > control"));  // quiet
}

// The sockets a process holds open.
int OpenSockets(qint64 pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  int sockets = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    char target[64] = {};
    if (::readlink(entry.path().c_str(), target, sizeof target - 1) > 0 &&
        std::string_view(target).starts_with("socket:"))
      ++sockets;
  }
  return sockets;
}

// A listener that never accepts, with a queue of one: past the first handshakes the system
// drops the terminals' connection requests, so their connects stay under way.
class StuckListener {
 public:
  StuckListener() : fd_(OsListenOnLoopback(1, port_)) {}
  ~StuckListener() { OsClose(fd_); }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

struct ConnectsAtOnceCase {
  const char* name;
  QStringList arguments;
  int under_way;  // connects the terminals hold under way at once
};

void PrintTo(const ConnectsAtOnceCase& row, std::ostream* os) {
  *os << row.name;
}

class ConnectsAtOnce : public ::testing::TestWithParam<ConnectsAtOnceCase> {};

TEST_P(ConnectsAtOnce, StartThatManyConnectsTogether) {
  constexpr int kTerminals = 400;
  // The listener's queue completes a couple of handshakes, each of which lets one more start.
  constexpr int kCompletedByTheQueue = 10;
  StuckListener console;
  ASSERT_GT(console.Port(), 0);
  TerminalProcess terminal;
  terminal.Start(QStringList{"--connect", "127.0.0.1:" + QString::number(console.Port()),
                             "--terminals", QString::number(kTerminals), "--link-timeout", "60s",
                             "--quiet"} +
                 GetParam().arguments);
  const qint64 pid = terminal.ProcessId();
  ASSERT_TRUE(WaitUntil([&] { return OpenSockets(pid) >= GetParam().under_way; }, kStartTimeoutMs))
      << OpenSockets(pid) << " sockets; " << terminal.Errors().toStdString();
  SpinFor(300);  // no more start while these wait
  EXPECT_LE(OpenSockets(pid), std::min(kTerminals, GetParam().under_way + kCompletedByTheQueue));
  terminal.Terminate();
  EXPECT_NE(terminal.WaitForExit(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectsAtOnce,
    ::testing::Values(ConnectsAtOnceCase{"ByDefault", {}, 256},
                      ConnectsAtOnceCase{"AGivenNumber", {"--connects-at-once", "300"}, 300},
                      ConnectsAtOnceCase{"All", {"--connects-at-once", "all"}, 400}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutShortCase {
  const char* name;
  QStringList arguments;
  bool terminate;  // SIGTERM once the script runs (as "timeout 5 vorn-terminal" sends)
};

void PrintTo(const CutShortCase& row, std::ostream* os) {
  *os << row.name;
}

class ScriptCutShort : public ::testing::TestWithParam<CutShortCase> {};

// An expectation the end of the run cuts short, or never lets start, was not met: it fails,
// and a check cut short by a time limit in CI never passes.
TEST_P(ScriptCutShort, FailsTheExpectationsThatNeverFinished) {
  PeerListener peer;
  TerminalProcess terminal;
  const QString path = terminal.WriteScript(
      "expect 60 within 10s\n"
      "wait 5s\n"
      "expect 51 within 10s\n");
  terminal.Start(ConnectTo(peer) + QStringList{"--script", path} + GetParam().arguments);
  PeerConnection link = peer.Accept(kStartTimeoutMs);
  ASSERT_TRUE(link.IsOpen()) << terminal.Output().toStdString() << terminal.Errors().toStdString();
  ASSERT_FALSE(terminal.WaitForLine(" all up ").isEmpty());
  if (GetParam().terminate) terminal.Terminate();
  EXPECT_EQ(terminal.WaitForExit(), 1) << terminal.Output().toStdString();
  const QString out = terminal.Output();
  EXPECT_TRUE(
      out.contains(":1 expect 60 within 10s: FAILED: the run ended before it was decided\n"))
      << out.toStdString();
  EXPECT_TRUE(
      out.contains(":3 expect 51 within 10s: FAILED: the run ended before it was decided\n"));
  EXPECT_TRUE(out.contains("expectations: 0 met, 2 failed (2 never finished: the run ended)"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptCutShort,
                         ::testing::Values(CutShortCase{"ByDuration", {"--duration", "1s"}, false},
                                           CutShortCase{"BySigterm", {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// vorn-terminal with its standard output on a pipe that the test reads as "head -1" does: the
// first line (or nothing), then the reading end closes. Standard input stays open and silent,
// so only the broken output can end an interactive run.
class BrokenOutput {
 public:
  // Reader::GoneAtStart: the output's reading end is closed before the program starts, so its
  // very first write finds no reader, however soon it writes.
  enum class Reader { Present, GoneAtStart };
  explicit BrokenOutput(const std::vector<std::string>& arguments,
                        Reader reader = Reader::Present) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return;
    if (reader == Reader::GoneAtStart) {
      ::close(out[0]);
      out[0] = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> words{VORN_TERMINAL_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }
  ~BrokenOutput() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_, errors_})
      if (fd >= 0) ::close(fd);
  }

  // The first line of the output, read byte by byte (nothing beyond it is taken).
  std::string FirstLine() {
    std::string line;
    char c = 0;
    while (WaitReadable(output_) && ::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void CloseReadingEnd() {
    ::close(output_);
    output_ = -1;
  }
  // Waits for the end: its wait status, or nothing when it did not end in time.
  std::optional<int> WaitForEnd(int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return status;
      }
      SpinFor(10);
    }
    return std::nullopt;
  }
  std::string Errors() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (WaitReadable(errors_) && (n = ::read(errors_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  static bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kStartTimeoutMs) == 1;
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, errors_ = -1;
  bool ended_ = false;
};

// The reader going away ends the run with exit code 1 and the reason on standard error, as a
// careful filter does; it is never a death by SIGPIPE (exit status 141 in a shell).
TEST(TerminalAgainstPeer, AReaderThatGoesAwayEndsTheRunCleanly) {
  BrokenOutput terminal({"--listen", "127.0.0.1:0"});
  const std::string first = terminal.FirstLine();
  ASSERT_NE(first.find(" listen listening 127.0.0.1:"), std::string::npos) << first;
  terminal.CloseReadingEnd();
  // The console's client link arrives: its line cannot be written any more.
  PeerConnection link = PeerConnection::ConnectTo(std::stoi(first.substr(first.rfind(':') + 1)));
  const std::optional<int> status = terminal.WaitForEnd();
  ASSERT_TRUE(status) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(terminal.Errors(),
            "vorn-terminal: standard output: Broken pipe; the run ended there\n");
}

TEST(TerminalAgainstPeer, HelpToAReaderThatIsGoneIsAnErrorNotASignal) {
  // Help fits in a pipe's buffer: a reader that leaves after the program wrote it would see
  // no failure, so the reader is gone before the program starts.
  BrokenOutput terminal({"--help"}, BrokenOutput::Reader::GoneAtStart);
  const std::optional<int> status = terminal.WaitForEnd();
  ASSERT_TRUE(status) << "still running";
  ASSERT_TRUE(WIFEXITED(*status)) << "killed by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(terminal.Errors(), "vorn-terminal: standard output: Broken pipe\n");
}

TEST(TerminalAgainstPeer, SigtermEndsTheRunWithItsSummary) {
  TerminalProcess terminal;
  terminal.Start({"--listen", "127.0.0.1:0"});
  ASSERT_GT(terminal.ListeningPort(), 0);
  terminal.Terminate();
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.Output().contains("summary: 0 sent"));
}

}  // namespace
