// The Windows console as its users get it (the package tools/windows.sh writes), run under Wine,
// with the terminal on the Linux side of the loopback: the zip runs where it is unpacked and
// paces its replies, and the installer installs silently, the installed console shows its window
// in either language and answers a terminal, and the uninstaller takes it away again.
// tools/windows.sh test runs these with VORN_WINDOWS_BUILD naming build-windows/ (its package and
// its Wine prefix) and a display (Xvfb); without them they are skipped, saying why.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <chrono>
#include <string>
#include <vector>

#include "support/control_frames.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "wine/windows_build.h"

namespace {

using namespace std::chrono_literals;

// The X windows the display shows mapped and titled `title` (Wine gives the console's window its
// caption as the X window's name).
QStringList MappedWindowsTitled(const QString& title) {
  QProcess tree;
  tree.start("xwininfo", {"-root", "-tree"});
  if (!tree.waitForFinished(10000)) return {};
  QStringList mapped;
  for (const QString& line : QString::fromUtf8(tree.readAllStandardOutput()).split('\n')) {
    if (!line.contains('"' + title + '"')) continue;
    const QString id = line.trimmed().section(' ', 0, 0);
    QProcess info;
    info.start("xwininfo", {"-id", id});
    if (info.waitForFinished(10000) &&
        info.readAllStandardOutput().contains("Map State: IsViewable"))
      mapped << id;
  }
  return mapped;
}

// A rectangle of the window as the display shows it (window coordinates, which are the form's:
// Wine draws no frame without a window manager), as rows of pixel bytes; empty when xwd cannot
// take the picture. xwd's dump is a header of big-endian 32-bit fields, a colour map, pixels.
QByteArray PictureOf(const QString& window, int left, int top, int width, int height) {
  QProcess xwd;
  xwd.start("xwd", {"-id", window, "-silent"});
  if (!xwd.waitForFinished(10000) || xwd.exitCode() != 0) return {};
  const QByteArray dump = xwd.readAllStandardOutput();
  const auto field = [&](int index) -> qint64 {
    if (dump.size() < 4 * (index + 1)) return -1;
    const auto* at = reinterpret_cast<const unsigned char*>(dump.constData()) + 4 * index;
    return (qint64{at[0]} << 24) | (at[1] << 16) | (at[2] << 8) | at[3];
  };
  enum Field {
    kHeaderSize = 0,
    kWidth = 4,
    kHeight = 5,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kColours = 19
  };
  const qint64 bytes_per_pixel = field(kBitsPerPixel) / 8;
  const qint64 start = field(kHeaderSize) + 12 * field(kColours);
  if (bytes_per_pixel <= 0 || left + width > field(kWidth) || top + height > field(kHeight))
    return {};
  QByteArray rows;
  for (int y = top; y < top + height; ++y) {
    const qint64 from = start + y * field(kBytesPerLine) + left * bytes_per_pixel;
    if (from + width * bytes_per_pixel > dump.size()) return {};
    rows += dump.mid(from, width * bytes_per_pixel);
  }
  return rows;
}

// Regions of the form (its layout's own places): the hand-send buttons, whose captions are
// Korean in the Korean window and English in the English one, and the Send Data button, whose
// caption is the same in both.
struct Region {
  int left, top, width, height;
};
constexpr Region kHandButtons{24, 592, 385, 25};
constexpr Region kSendDataButton{536, 464, 113, 25};

// The terminal's side: the console's client link connects to `client`; the test connects to the
// console's server once it listens. Returns the server link, or a closed one.
PeerConnection ConnectWhenListening(int port, int timeout_ms) {
  PeerConnection link;
  WaitUntil(
      [&] {
        link = PeerConnection::ConnectTo(port);
        return link.IsOpen();
      },
      timeout_ms);
  return link;
}

class WindowsConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FindWindowsBuild(build);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  WindowsBuild build;
};

// The zip runs where it is unpacked: listening and connected at once, it answers a control frame
// from the terminal with an ACK over the client link, one byte per send, each byte no sooner
// than the lead pause and the pauses before it allow (a pause never shorter than asked).
TEST_F(WindowsConsoleTest, TheUnpackedZipAnswersAFrameWithAnAckPacedByteByByte) {
  const UnpackedZip unpacked(build);
  ASSERT_TRUE(unpacked.Error().empty()) << unpacked.Error();
  const QString program = unpacked.Folder() + "/vorn-comm-test.exe";
  ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();

  constexpr int kDelayMs = 30;
  PeerListener terminal;  // the console's client link comes here
  const int server_port = UnusedPort();
  WineProgram console(build, program,
                      {"--server-port", QString::number(server_port), "--start-server", "--client",
                       "127.0.0.1:" + QString::number(terminal.Port()), "--connect", "--send-delay",
                       QString::number(kDelayMs)});
  PeerConnection client_link = terminal.Accept(kWineStartMs);
  ASSERT_TRUE(client_link.IsOpen()) << console.Output();
  PeerConnection server_link = ConnectWhenListening(server_port, kWineStartMs);
  ASSERT_TRUE(server_link.IsOpen()) << console.Output();

  auto watch = client_link.WatchArrivals(10, 20000);
  const auto sent = std::chrono::steady_clock::now();
  server_link.Send(Frame("xy", "100"));  // replies always leave over the client link
  ASSERT_TRUE(WaitUntil([&] { return watch->Done(); }, 20000));
  const std::vector<PeerConnection::Arrival> arrivals = watch->Finish();
  std::string bytes;
  for (const auto& arrival : arrivals) bytes += arrival.bytes;
  EXPECT_EQ(bytes, Frame("60", "100"));
  ASSERT_EQ(arrivals.size(), 10u) << "each byte in a segment of its own";
  for (std::size_t k = 0; k < arrivals.size(); ++k) {
    EXPECT_GE(arrivals[k].at - sent, std::chrono::milliseconds(10 + k * kDelayMs))
        << "byte " << k << " left early";
  }
}

// The installer installs silently into the folder /D= names, with the program at its top, a
// Start menu entry and an uninstaller; the installed console answers a terminal and opens its
// window, whose hand-send buttons read differently with --language ko and en while a caption
// both languages share reads the same; the uninstaller removes the folder.
TEST_F(WindowsConsoleTest, TheInstallerInstallsSilentlyAndTheInstalledConsoleWorks) {
  const QString setup = build.Package("*-setup.exe");
  ASSERT_FALSE(setup.isEmpty()) << "no installer in " << build.folder.toStdString() << "/package";
  const QString folder_name = "vorn-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
  const QString installed = build.DriveC() + "/" + folder_name;
  {
    WineProgram installer(build, setup, {"/S", "/D=C:\\" + folder_name});
    ASSERT_TRUE(installer.Finish(120000));
    ASSERT_EQ(installer.ExitCode(), 0) << installer.Output();
  }
  const QString program = installed + "/vorn-comm-test.exe";
  ASSERT_TRUE(QFileInfo::exists(program));
  EXPECT_TRUE(QFileInfo::exists(installed + "/platforms/qwindows.dll"));
  EXPECT_TRUE(QFileInfo::exists(installed + "/Uninstall.exe"));
  EXPECT_TRUE(QFileInfo::exists(
      build.DriveC() +
      "/ProgramData/Microsoft/Windows/Start Menu/Programs/Vorn Comm Test/Vorn Comm Test.lnk"));

  // Both runs show the same window on the same ports; only the language differs.
  PeerListener terminal;
  const int server_port = UnusedPort();
  std::vector<QByteArray> hand_buttons, send_data_button;
  for (const QString& language : {QStringLiteral("ko"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    WineProgram console(
        build, program,
        {"--language", language, "--start-server", "--server-port", QString::number(server_port),
         "--client", "127.0.0.1:" + QString::number(terminal.Port()), "--connect"});
    PeerConnection client_link = terminal.Accept(kWineStartMs);
    ASSERT_TRUE(client_link.IsOpen()) << console.Output();
    client_link.Send(Frame("xy", "100"));
    EXPECT_EQ(client_link.ReadExactly(10, 20000), Frame("60", "100"));
    QStringList windows;
    ASSERT_TRUE(WaitUntil(
        [&] {
          windows = MappedWindowsTitled("Form1");
          return windows.size() == 1;
        },
        20000))
        << windows.size() << " windows titled Form1";
    SpinFor(1000);  // the window has drawn itself
    for (auto [region, pictures] :
         {std::pair{kHandButtons, &hand_buttons}, std::pair{kSendDataButton, &send_data_button}}) {
      pictures->push_back(
          PictureOf(windows.front(), region.left, region.top, region.width, region.height));
      EXPECT_FALSE(pictures->back().isEmpty());
    }
  }
  ASSERT_EQ(hand_buttons.size(), 2u);
  EXPECT_TRUE(send_data_button[0] == send_data_button[1])
      << "a caption both languages share differs: the pictures are not of the same place";
  EXPECT_TRUE(hand_buttons[0] != hand_buttons[1])
      << "the hand-send buttons (\"ACK 보내기\", \"Send ACK\") read the same in both languages";

  {
    WineProgram uninstaller(build, installed + "/Uninstall.exe", {"/S"});
    ASSERT_TRUE(uninstaller.Finish(120000));
  }
  // The uninstaller goes on from a copy of itself after the first process ends.
  EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(program); }, 60000));
}

}  // namespace
