// vorn-terminal against a plain loopback peer that the test drives byte by byte: what it shows
// of what it reads, how it answers, and the faults it plays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "connections/os_loopback.h"
#include "frames/control_frame.h"
#include "support/event_loop.h"
#include "support/hex_bytes.h"
#include "support/loopback_peer.h"
#include "terminal_process.h"

namespace {

// Generous: on a busy machine starting the program can take seconds.
constexpr int kStartTimeoutMs = 20000;

std::string Frame(const char* code, const char* number) {
  const ControlFrameBytes f = ControlFrame(code, number);
  return std::string(f.begin(), f.end());
}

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
  EXPECT_EQ(link.ReadExactly(10), Frame("60", "100"));  // its own number
  link.Send(Frame("DC", "555"));
  EXPECT_EQ(link.ReadExactly(10), Frame("60", "100"));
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
  link.Send(Frame("60", "100"));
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
                                             Frame("60", "100") + Frame("60", "100")}));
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

TEST(TerminalAgainstPeer, SigtermEndsTheRunWithItsSummary) {
  TerminalProcess terminal;
  terminal.Start({"--listen", "127.0.0.1:0"});
  ASSERT_GT(terminal.ListeningPort(), 0);
  terminal.Terminate();
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.Output().contains("summary: 0 sent"));
}

}  // namespace
