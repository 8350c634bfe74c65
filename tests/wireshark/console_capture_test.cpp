// The real console with a traffic log and a capture, against terminals played by the test over
// loopback, the capture read by tshark with the dissector: every block and frame the console
// logged is in the capture, in its own TCP conversation and direction, with the verdicts the
// project's frame parser gives; the paced reply a byte a packet at its times; the reset and the
// close.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/frame_verdicts.h"
#include "support/socket_helpers.h"
#include "support/traffic_log_reader.h"
#include "support/tshark.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "window/console_fixture.h"

namespace {

std::string HexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return hex;
}

// One direction of one connection: "LOCALPORT>REMOTEPORT" as the capture names its ends.
using Direction = std::string;

// The port of the terminal's own end of a link.
std::string PortOf(const PeerConnection& terminal) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(terminal.Descriptor(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
  return std::to_string(ntohs(addr.sin_port));
}

// Seconds since midnight of a log time (YYYY-MM-DDThh:mm:ss.uuuuuuZ) or an epoch time.
double DaySeconds(const std::string& log_time) {
  return std::stoi(log_time.substr(11, 2)) * 3600.0 + std::stoi(log_time.substr(14, 2)) * 60.0 +
         std::stod(log_time.substr(17, 9));
}
double DaySeconds(double epoch) {
  return epoch - 86400 * std::floor(epoch / 86400);
}

class CapturedConsoleTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    QString error;
    log = TrafficLog::Open(dir.filePath("traffic.log"), &error);
    ASSERT_NE(log, nullptr) << error.toStdString();
    capture = TrafficCapture::Open(dir.filePath("traffic.pcapng"), "vorn-comm-test", &error);
    ASSERT_NE(capture, nullptr) << error.toStdString();
    form->SetTrafficLog(log.get());
    form->SetTrafficCapture(capture.get());
  }
  void TearDown() override {
    ConsoleTest::TearDown();  // the window first: it must not outlive them
  }

  QTemporaryDir dir;
  std::unique_ptr<TrafficLog> log;
  std::unique_ptr<TrafficCapture> capture;
};

TEST_F(CapturedConsoleTest, EveryFrameLoggedIsInTheCaptureWithTheCodecsVerdicts) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  // The client link: a frame in, the paced ACK out.
  PeerListener client_terminal;
  PeerConnection client = ConnectClient(client_terminal);
  SetField(form->m_send_delay_time_edit, "2");
  client.Send(Frame("xy", "100"));
  ASSERT_EQ(client.ReadExactly(10), kAck100);

  // The server link, with automatic replies off: a wrong check character, a split frame, two
  // frames in one segment, garbage before a frame, a data frame out, then a reset.
  form->m_auto_ack_flag->SetChecked(false);
  const int port = StartServer();
  PeerConnection server = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  const std::string server_terminal = PortOf(server);
  const auto shown = [&](int lines) {
    return WaitUntil([&] { return form->Memo_HEX->Lines.Count() >= lines; });
  };
  const int base = form->Memo_HEX->Lines.Count();
  std::string bad = Frame("lo", "110");
  bad[8] = static_cast<char>(bad[8] + 1);
  server.Send(bad);
  ASSERT_TRUE(shown(base + 1));
  const std::string split = Frame("DO", "100");
  server.Send(split.substr(0, 4));
  ASSERT_TRUE(shown(base + 2));
  server.Send(split.substr(4));
  ASSERT_TRUE(shown(base + 3));
  server.Send(kAck100 + Frame("51", "100"));
  ASSERT_TRUE(shown(base + 4));
  server.Send("xyz" + Frame("lc", "110"));
  ASSERT_TRUE(shown(base + 5));
  Click(form->btnSendData);
  ASSERT_EQ(server.ReadExactly(13), std::string("\x01"
                                                "011xFMY45F9\x04"));
  server.Reset();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }));
  Click(form->btnConnectClient);  // the client link closes
  ASSERT_TRUE(client.WaitForClose());

  log->Flush();
  capture->Flush();
  const QString path = dir.filePath("traffic.pcapng");

  // The log's view: the bytes of each direction of each connection, block by block.
  std::map<Direction, std::vector<std::string>> logged;
  std::string paced_first, paced_last;
  for (const LogLine& line : ReadLogFile(dir.filePath("traffic.log").toStdString())) {
    const bool recv = line.event == "recv";
    if (!recv && !(line.event == "sent" && FieldOf(line, "status") == "ok")) continue;
    const std::string other = line.port;
    const int local = line.link == "client" ? -1 : port;
    const Direction d = recv ? other + ">" + (local < 0 ? "console" : std::to_string(local))
                             : (local < 0 ? "console" : std::to_string(local)) + ">" + other;
    logged[d].push_back(*FromHexDigits(*FieldOf(line, "hex")));
    if (FieldOf(line, "first")) {
      paced_first = *FieldOf(line, "first");
      paced_last = *FieldOf(line, "last");
    }
  }
  ASSERT_EQ(logged.size(), 4u);  // both links, both ways

  // The capture's view, through the dissector (by its heuristic: the ports are whatever the
  // system gave). The client link's console port is "console", as in the log.
  const TsharkResult read = RunTshark({"-X", DissectorScript(),  "-r", path,
                                       "-T", "fields",           "-e", "tcp.srcport",
                                       "-e", "tcp.dstport",      "-e", "tcp.payload",
                                       "-e", "tcp.flags.reset",  "-e", "tcp.flags.fin",
                                       "-e", "frame.time_epoch", "-e", "vorn.kind",
                                       "-e", "vorn.length",      "-e", "vorn.check_ok",
                                       "-e", "vorn.crc_ok",      "-e", "vorn.filler_ok"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.err, "");
  const std::string client_port = std::to_string(client_terminal.Port());
  const auto name = [&](const std::string& p) {
    return p == client_port || p == server_terminal || p == std::to_string(port) ? p : "console";
  };
  std::map<Direction, std::string> payload;
  std::map<Direction, std::vector<std::string>> items;
  std::map<Direction, std::vector<double>> times;
  std::vector<std::string> resets, fins;
  for (const auto& row : FieldRows(read.out)) {
    ASSERT_EQ(row.size(), 11u);
    const Direction d = name(row[0]) + ">" + name(row[1]);
    payload[d] += row[2];
    if (row[3] == "1") resets.push_back(d);
    if (row[4] == "1") fins.push_back(d);
    if (!row[2].empty()) times[d].push_back(std::stod(row[5]));
    ASSERT_TRUE(AppendDissectorVerdicts(row[6], row[7], row[8], row[9], row[10], items[d]));
  }
  for (const auto& [d, blocks] : logged) {
    std::string bytes;
    for (const std::string& block : blocks) bytes += block;
    EXPECT_EQ(payload[d], HexOf(bytes)) << d;
    EXPECT_EQ(items[d], ParserVerdicts({blocks.begin(), blocks.end()})) << d;
  }
  // What the scenario was about is there.
  const Direction from_server_terminal = server_terminal + ">" + std::to_string(port);
  EXPECT_EQ(items[from_server_terminal],
            (std::vector<std::string>{"control 10 bad", "control 10 ok", "control 10 ok",
                                      "control 10 ok", "other 3", "control 10 ok"}));
  EXPECT_EQ(items[std::to_string(port) + ">" + server_terminal],
            std::vector<std::string>{"data 13 ok"});
  EXPECT_EQ(resets, std::vector<std::string>{from_server_terminal});
  EXPECT_EQ(fins, (std::vector<std::string>{client_port + ">console", "console>" + client_port}));

  // The paced reply: ten packets of a byte, at least the pause apart, first and last at the
  // times the log gives them.
  const std::vector<double>& paced = times["console>" + client_port];
  ASSERT_EQ(paced.size(), 10u);
  for (std::size_t i = 1; i < paced.size(); ++i)
    EXPECT_GE(paced[i] - paced[i - 1], 0.002 - 2e-6) << i;
  EXPECT_NEAR(DaySeconds(paced[0]), DaySeconds(paced_first), 0.001);
  EXPECT_NEAR(DaySeconds(paced[9]), DaySeconds(paced_last), 0.001);

  QProcess capinfos;
  capinfos.start(QStringLiteral("capinfos"), {path});
  ASSERT_TRUE(capinfos.waitForFinished(30000));
  EXPECT_EQ(capinfos.exitCode(), 0);
  EXPECT_EQ(capinfos.readAllStandardError().toStdString(), "");
}

// A capture that cannot be written is shown once and stops; the traffic log beside it goes on
// with every event.
TEST_F(CapturedConsoleTest, AWriteErrorStopsTheCaptureAloneAndIsShownOnce) {
  QString error;
  std::unique_ptr<TrafficCapture> full = TrafficCapture::Open("/dev/full", "test", &error);
  ASSERT_NE(full, nullptr) << error.toStdString();
  form->SetTrafficCapture(full.get());
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  const auto boxes = [&] {
    int n = 0;
    for (const DialogRecord& r : dialogs.records()) n += r.kind == DialogKind::MessageBox;
    return n;
  };
  link.Send(Frame("xy", "100"));
  EXPECT_EQ(link.ReadExactly(10), kAck100);
  ASSERT_TRUE(WaitUntil([&] { return boxes() == 1; }));
  EXPECT_EQ(dialogs.records().back().text,
            QStringLiteral("The capture /dev/full could not be written: No space left on device. "
                           "Capturing has stopped."));
  EXPECT_FALSE(full->Capturing());
  for (int i = 0; i < 3; ++i) {
    link.Send(Frame("xy", "100"));
    EXPECT_EQ(link.ReadExactly(10), kAck100);
  }
  SpinFor(300);
  EXPECT_EQ(boxes(), 1);
  EXPECT_EQ(dialogs.records().size(), 1u);
  log->Flush();
  int received = 0, sent = 0;
  for (const LogLine& line : ReadLogFile(dir.filePath("traffic.log").toStdString())) {
    received += line.event == "recv";
    sent += line.event == "sent";
  }
  EXPECT_EQ(received, 4);
  EXPECT_EQ(sent, 4);
  form->SetTrafficCapture(nullptr);
}

}  // namespace
