// vorn-terminal for Windows as its users get it (the package's zip), under Wine, against the Linux
// console, and the Linux vorn-terminal against the Windows console: a script and a site's replay
// each end with exit code 0 and the same report as the Linux programs give each other. Skipped,
// saying why, without a Windows build (tools/windows.sh test names it).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "replay/capture_files.h"
#include "support/control_frames.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "wine/windows_build.h"

namespace {

using namespace replay_test;

enum class Build { Linux, Windows };
const char* Name(Build b) {
  return b == Build::Linux ? "Linux" : "Windows";
}

// A program of either build: the Linux one as it is (the console on the offscreen platform),
// the Windows one from the unpacked package under Wine.
class Program {
 public:
  Program(Build build, const WindowsBuild& windows, const QString& package, const QString& name,
          const QStringList& arguments) {
    if (build == Build::Windows) {
      wine_ = std::make_unique<WineProgram>(windows, package + "/" + name + ".exe", arguments);
      process_ = &wine_->Process();
      return;
    }
    own_.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    own_.setProcessEnvironment(environment);
    own_.start(name == "vorn-terminal" ? QStringLiteral(VORN_TERMINAL_PROGRAM)
                                       : QStringLiteral(VORN_CONSOLE_PROGRAM),
               arguments);
    process_ = &own_;
  }
  ~Program() {
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(10000);
    }
  }
  // Handles events until the output holds the text.
  bool WaitFor(const QString& text, int timeout_ms) {
    return WaitUntil(
        [&] {
          output_ += QString::fromUtf8(process_->readAll());
          return output_.contains(text);
        },
        timeout_ms);
  }
  // The exit code once it has ended; -1 when it did not in time.
  int Finish(int timeout_ms) {
    if (!WaitUntil([&] { return process_->state() == QProcess::NotRunning; }, timeout_ms))
      return -1;
    output_ += QString::fromUtf8(process_->readAll());
    return process_->exitCode();
  }
  const QString& Output() const { return output_; }

 private:
  QProcess own_;
  std::unique_ptr<WineProgram> wine_;
  QProcess* process_ = nullptr;
  QString output_;
};

// What a run reports, without its times: the summary's lines of counts (not its figures of
// latency, pauses and CPU) and each expectation's verdict.
std::string Report(const QString& output) {
  std::string report;
  static const QRegularExpression counted(
      "^(summary: .*|  (expectations|links|answers|file): .*)$|(: (met|FAILED)\\b)",
      QRegularExpression::MultilineOption);
  for (auto it = counted.globalMatch(output); it.hasNext();)
    report += it.next().captured(0).toStdString() + "\n";
  return report;
}

// A site of one terminal on the console's server (10.0.0.1:30000) and the console's client
// link to the terminal's port 5000: two blocks on the server link, each answered over the
// client link, as a classic pcap of Ethernet frames (libpcap reads it on both systems).
std::string SiteCapture() {
  constexpr std::int64_t kStart = 1'700'000'000'000'000;
  struct Timed {
    std::int64_t ms;
    Segment segment;
  };
  const auto server = [](std::int64_t ms, bool from_terminal, std::uint32_t seq, std::uint8_t flags,
                         std::string payload, std::uint32_t ack) {
    Segment s{"10.0.0.9", 4000, "10.0.0.1", 30000, seq, ack, flags, std::move(payload)};
    if (!from_terminal) s = {"10.0.0.1", 30000, "10.0.0.9", 4000, seq, ack, flags, s.payload};
    return Timed{ms, s};
  };
  const auto client = [](std::int64_t ms, bool from_console, std::uint32_t seq, std::uint8_t flags,
                         std::string payload, std::uint32_t ack) {
    Segment s{"10.0.0.1", 40000, "10.0.0.9", 5000, seq, ack, flags, std::move(payload)};
    if (!from_console) s = {"10.0.0.9", 5000, "10.0.0.1", 40000, seq, ack, flags, s.payload};
    return Timed{ms, s};
  };
  const std::string block = Frame("xy", "100"), ack = Frame("60", "100");
  const std::vector<Timed> timed = {
      client(0, true, 100, kSyn, {}, 0),
      client(0, false, 900, kSyn | kAck, {}, 101),
      client(0, true, 101, kAck, {}, 901),
      server(10, true, 1000, kSyn, {}, 0),
      server(10, false, 5000, kSyn | kAck, {}, 1001),
      server(10, true, 1001, kAck, {}, 5001),
      server(100, true, 1001, kPsh | kAck, block, 5001),
      client(130, true, 101, kPsh | kAck, ack, 901),
      server(300, true, 1011, kPsh | kAck, block, 5001),
      client(330, true, 111, kPsh | kAck, ack, 901),
      server(500, true, 1021, kFin | kAck, {}, 5001),
      server(500, false, 5001, kFin | kAck, {}, 1022),
  };
  std::vector<Packet> packets;
  for (const Timed& t : timed)
    packets.push_back({kStart + t.ms * 1000, Framed(Framing::Ethernet, IpPacket(t.segment))});
  return CaptureFile(Format::Pcap, LinkTypeOf(Framing::Ethernet), packets);
}

class TerminalAcrossSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FindWindowsBuild(windows);
    if (!why.empty()) GTEST_SKIP() << why;
    zip = std::make_unique<UnpackedZip>(windows);
    ASSERT_TRUE(zip->Error().empty()) << zip->Error();
    ASSERT_TRUE(dir.isValid());
  }

  // A file for the terminal of that build: its path as that build names it.
  QString FileFor(Build terminal, const QString& name) {
    const QString path = dir.filePath(name);
    return terminal == Build::Windows ? WindowsPath(path) : path;
  }

  using Arguments = std::function<QStringList(Build terminal, int server_port)>;

  // vorn-terminal of one build against the console of another: the terminal first, listening
  // (it begins once the console's client link has come), then the console, which starts its
  // server and connects its client link to the terminal. The terminal's exit code and report.
  std::pair<int, std::string> Play(Build terminal, Build console, const Arguments& arguments) {
    SCOPED_TRACE(std::string(Name(terminal)) + " terminal, " + Name(console) + " console");
    const int listen_port = UnusedPort(), server_port = UnusedPort();
    Program player(terminal, windows, zip->Folder(), "vorn-terminal",
                   QStringList{"--listen", "127.0.0.1:" + QString::number(listen_port),
                               "--link-timeout", "90s"} +
                       arguments(terminal, server_port));
    if (!player.WaitFor("listening", kWineStartMs)) {
      ADD_FAILURE() << "vorn-terminal does not listen: " << player.Output().toStdString();
      return {-1, {}};
    }
    Program peer(console, windows, zip->Folder(), "vorn-comm-test",
                 {"--start-server", "--server-port", QString::number(server_port), "--client",
                  "127.0.0.1:" + QString::number(listen_port), "--connect", "--send-delay", "1"});
    const int code = player.Finish(kWineStartMs + 60000);
    EXPECT_EQ(code, 0) << player.Output().toStdString() << "\nconsole:\n"
                       << peer.Output().toStdString();
    return {code, Report(player.Output())};
  }

  // The same play across the systems both ways: each the same report as the Linux programs
  // give each other, with exit code 0. Returns the Linux pair's report.
  std::string PlayEveryWay(const Arguments& arguments) {
    const auto [linux_code, linux_report] = Play(Build::Linux, Build::Linux, arguments);
    EXPECT_EQ(linux_code, 0);
    if (linux_code != 0 || linux_report.empty()) return linux_report;
    for (auto [terminal, console] :
         {std::pair{Build::Windows, Build::Linux}, std::pair{Build::Linux, Build::Windows}}) {
      const auto [code, report] = Play(terminal, console, arguments);
      EXPECT_EQ(code, 0);
      EXPECT_EQ(report, linux_report)
          << Name(terminal) << " terminal, " << Name(console) << " console";
    }
    return linux_report;
  }

  WindowsBuild windows;
  std::unique_ptr<UnpackedZip> zip;
  QTemporaryDir dir;
};

// A script on the console's client link (a script's terminal connects to the server at once,
// before a console started after it listens): blocks answered with "60", a block of another
// terminal number refused with "51", every expectation met.
TEST_F(TerminalAcrossSystems, AScriptPlaysTheSameEveryWay) {
  WriteFile(dir.filePath("check.vt").toStdString(),
            "send lo 110 on listen\n"
            "expect 60 110 on listen within 10s\n"
            "send xy 100 on listen\n"
            "expect 60 100 on listen within 10s\n"
            "send xy 123 on listen\n"
            "expect 51 100 on listen within 10s\n");
  const std::string report = PlayEveryWay([&](Build terminal, int) {
    return QStringList{"--script", FileFor(terminal, "check.vt")};
  });
  EXPECT_NE(report.find("expectations: 3 met, 0 failed"), std::string::npos) << report;
}

// A site's capture replayed: the console's answers match the captured ones. The replay opens
// the server links once its clock has started, by when the console listens.
TEST_F(TerminalAcrossSystems, ASiteReplaysTheSameEveryWay) {
  WriteFile(dir.filePath("site.pcap").toStdString(), SiteCapture());
  const std::string report = PlayEveryWay([&](Build terminal, int server_port) {
    return QStringList{"--replay",           FileFor(terminal, "site.pcap"),
                       "--connect",          "127.0.0.1:" + QString::number(server_port),
                       "--site-server-port", "30000",
                       "--site-client-port", "5000",
                       "--linger",           "2s"};
  });
}

}  // namespace
