// vorn-terminal --replay against the real console: a site is recorded by the console itself
// (its capture and its traffic log) while the test plays several terminals and the client
// link, then played back by vorn-terminal, a child process, against the console.
#include <QRegularExpression>
#include <QTemporaryDir>

#include "conversation/inbound.h"
#include "frames/control_frame.h"
#include "replay/capture_files.h"
#include "support/control_frames.h"
#include "terminal_process.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "window/console_fixture.h"

namespace {

class ReplayAgainstConsole : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    SetField(form->m_send_delay_time_edit, "1");
  }

  // The site: three terminals on the console's server and its client link; blocks answered
  // over the client link, a block on the client link itself, a reset and a close.
  void RecordSite() {
    QString error;
    auto log = TrafficLog::Open(LogPath(), &error);
    ASSERT_NE(log, nullptr) << error.toStdString();
    auto capture = TrafficCapture::Open(CapturePath(), "vorn-comm-test", &error);
    ASSERT_NE(capture, nullptr) << error.toStdString();
    form->SetTrafficLog(log.get());
    form->SetTrafficCapture(capture.get());

    PeerListener client_terminal;
    site_client_port = client_terminal.Port();
    PeerConnection client = ConnectClient(client_terminal);
    site_server_port = StartServer();
    std::vector<PeerConnection> terminals;
    for (int i = 0; i < 3; ++i) terminals.push_back(PeerConnection::ConnectTo(site_server_port));
    ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 3; }));
    for (int round = 0; round < 2; ++round) {
      for (PeerConnection& t : terminals) {
        t.Send(Frame("xy", "100"));
        ASSERT_EQ(client.ReadExactly(10), kAck100);
      }
    }
    terminals[1].Send(Frame("xy", "123"));  // a terminal number that is not the console's
    ASSERT_EQ(client.ReadExactly(10), Frame("51", "100"));
    client.Send(Frame("lo", "110"));
    ASSERT_EQ(client.ReadExactly(10), Frame("60", "110"));
    Click(form->ACKSendBtn);  // by hand: not compared
    ASSERT_EQ(client.ReadExactly(10), kAck100);
    // The console records a paced frame once its last pause is over: the ends come after it.
    QTest::qWait(100);
    terminals[0].Reset();
    terminals[2].Close();
    ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
    Click(form->btnConnectClient);  // the client link closes
    ASSERT_TRUE(client.WaitForClose());
    form->SetTrafficLog(nullptr);
    form->SetTrafficCapture(nullptr);
    log->Flush();
    capture->Flush();
  }

  // Plays the file against the console's server, connects the console's client link to
  // vorn-terminal, and returns its exit code.
  int Replay(const QString& path, const QStringList& extra = {}) {
    // The client link of an earlier replay has gone with its program.
    if (form->ClientSocket1->Active() &&
        !WaitUntil([&] { return !form->ClientSocket1->Active(); }, 1000))
      Click(form->btnConnectClient);
    terminal = std::make_unique<TerminalProcess>();
    const int server =
        form->ServerSock->Active() ? form->ServerPort_Edit->text().toInt() : StartServer();
    terminal->Start(QStringList{"--replay", path, "--connect",
                                "127.0.0.1:" + QString::number(server), "--listen", "127.0.0.1:0",
                                "--site-server-port", QString::number(site_server_port),
                                "--site-client-port", QString::number(site_client_port), "--linger",
                                "500ms"} +
                    extra);
    const int port = terminal->ListeningPort();
    if (port > 0) {
      SetField(form->Client_IP_Edit, "127.0.0.1");
      form->Client_Port_Edit->setText(QString::number(port));
      if (!form->ClientSocket1->Active()) Click(form->btnConnectClient);
    }
    return terminal->WaitForExit();
  }

  QString CapturePath() const { return dir.filePath("site.pcapng"); }
  QString LogPath() const { return dir.filePath("site.log"); }
  std::string Output() {
    return terminal->Output().toStdString() + terminal->Errors().toStdString();
  }
  // The summary's line of answers.
  std::string AnswersLine() {
    const auto match = QRegularExpression("answers: [^\n]*").match(terminal->Output());
    return match.captured(0).toStdString();
  }

  QTemporaryDir dir;
  int site_server_port = 0, site_client_port = 0;
  std::unique_ptr<TerminalProcess> terminal = std::make_unique<TerminalProcess>();
};

TEST_F(ReplayAgainstConsole, ItsOwnCaptureAndLogPlayBackWithoutADifference) {
  RecordSite();
  // Seven automatic answers: six "60" and one "51" to the server blocks, a "60" to the client
  // link's "lo"; the hand-sent "60" is not compared.
  EXPECT_EQ(Replay(CapturePath()), 0) << Output();
  const std::string from_capture = AnswersLine();
  EXPECT_EQ(from_capture,
            "answers: 8 matched of 8 expected; 0 differences (0 differing, 0 never came, 0 not "
            "expected); 1 not compared")
      << Output();
  EXPECT_NE(Output().find("summary: 4 links (3 server, 1 client; 0 failed"), std::string::npos)
      << Output();
  EXPECT_NE(Output().find("8 blocks written"), std::string::npos) << Output();

  // The console's own log of the same run gives the same result.
  EXPECT_EQ(Replay(LogPath()), 0) << Output();
  EXPECT_EQ(AnswersLine(), from_capture) << Output();
}

TEST_F(ReplayAgainstConsole, AConsoleWithAutomaticAckOffShowsTheDifference) {
  RecordSite();
  form->m_auto_ack_flag->SetChecked(false);
  EXPECT_EQ(Replay(CapturePath()), 1) << Output();
  // The first answer expected on the client link, at its captured time.
  const QRegularExpression differ(
      "differ client 127\\.0\\.0\\.1:\\d+ answer 1 at \\+\\d+\\.\\d{3}s: expected 60 100 \\(02 36 "
      "30 31 30 30 30 30 37 03\\), never came");
  EXPECT_TRUE(differ.match(terminal->Output()).hasMatch()) << Output();
  EXPECT_NE(AnswersLine().find("0 matched of 8 expected; 8 differences"), std::string::npos)
      << Output();
}

TEST_F(ReplayAgainstConsole, ACapturesRetransmittedAndReorderedSegmentsReachTheConsoleOnceInOrder) {
  using namespace replay_test;
  const std::string first = Frame("xy", "101"), second = Frame("xy", "102"),
                    third = Frame("xy", "103");
  auto segment = [](std::uint32_t seq, std::uint8_t flags, std::string payload) {
    return Segment{"10.0.0.9", 4000, "10.0.0.1", 30000, seq, 1, flags, std::move(payload)};
  };
  const std::int64_t t0 = 1'700'000'000'000'000;
  std::vector<Packet> packets;
  auto add = [&](std::int64_t ms, const Segment& s) {
    packets.push_back({t0 + ms * 1000, Framed(Framing::Ethernet, IpPacket(s)), 0});
  };
  add(0, segment(100, kSyn, ""));
  add(10, segment(101, kAck | kPsh, first));
  add(20, segment(101, kAck | kPsh, first));                        // retransmitted
  add(30, segment(121, kAck | kPsh, third));                        // ahead of its turn
  add(40, segment(111, kAck | kPsh, second + third.substr(0, 4)));  // overlaps the third
  add(60, segment(131, kAck | kFin, ""));
  const QString path = dir.filePath("retransmitted.pcap");
  WriteFile(path.toStdString(), CaptureFile(Format::Pcap, LinkTypeOf(Framing::Ethernet), packets));

  site_server_port = 30000;
  site_client_port = 5000;
  const int shown_before = form->Memo_HEX->Lines.Count();
  EXPECT_EQ(Replay(path), 0) << Output();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }));
  std::string hex;  // the blocks' lines, whatever blocks the bytes came in
  const QRegularExpression block("^[0-9A-F]+$");
  for (int i = shown_before; i < form->Memo_HEX->Lines.Count(); ++i)
    if (block.match(form->Memo_HEX->Lines.Strings(i)).hasMatch())
      hex += form->Memo_HEX->Lines.Strings(i).toStdString();
  EXPECT_EQ(hex, BytesToHexText(first + second + third));
  EXPECT_NE(Output().find(" blocks written (30 bytes)"), std::string::npos) << Output();
  // The file has no client link: the answers on the console's own are not compared (those
  // that left once it was up: the replay did not wait for it).
  EXPECT_TRUE(
      QRegularExpression("client link 1: not in the file; received on it, not compared: [1-3]\n")
          .match(terminal->Output())
          .hasMatch())
      << Output();
}

// A field capture as tcpdump or Wireshark wrote it: a terminal's block on the console's server
// port, and the console's answer on its client link, in each file format, link layer and IP
// version; a capture cut in its last packet plays up to the cut.
struct FieldCapture {
  const char* name;
  replay_test::Format format;
  replay_test::Framing framing;
  bool ipv6;
  bool cut;
};

class FieldCaptureAgainstConsole : public ReplayAgainstConsole,
                                   public ::testing::WithParamInterface<FieldCapture> {};

TEST_P(FieldCaptureAgainstConsole, PlaysWithoutADifference) {
  using namespace replay_test;
  const FieldCapture& c = GetParam();
  const std::string terminal_ip = c.ipv6 ? "2001:db8::9" : "10.0.0.9";
  const std::string console_ip = c.ipv6 ? "2001:db8::1" : "10.0.0.1";
  const std::int64_t t0 = 1'700'000'000'000'000;
  std::vector<Packet> packets;
  auto add = [&](std::int64_t ms, const Segment& s) {
    packets.push_back({t0 + ms * 1000, Framed(c.framing, IpPacket(s)), 0});
  };
  // The console's client link to the terminal's port 5000, then the terminal on port 30000.
  add(0, {console_ip, 41000, terminal_ip, 5000, 500, 0, kSyn, ""});
  add(1, {terminal_ip, 5000, console_ip, 41000, 900, 501, kSyn | kAck, ""});
  add(20, {terminal_ip, 4000, console_ip, 30000, 100, 0, kSyn, ""});
  add(30, {terminal_ip, 4000, console_ip, 30000, 101, 1, kAck | kPsh, Frame("xy", "100")});
  add(45, {console_ip, 41000, terminal_ip, 5000, 501, 901, kAck | kPsh, kAck100});
  if (c.cut) add(60, {terminal_ip, 4000, console_ip, 30000, 111, 1, kAck | kPsh, "cut off"});
  std::string file = CaptureFile(c.format, LinkTypeOf(c.framing), packets);
  if (c.cut) file.resize(file.size() - 10);  // tcpdump killed while writing the last packet
  const QString path = dir.filePath("field.cap");
  WriteFile(path.toStdString(), file);

  site_server_port = 30000;
  site_client_port = 5000;
  EXPECT_EQ(Replay(path), 0) << Output();
  EXPECT_NE(AnswersLine().find("1 matched of 1 expected; 0 differences"), std::string::npos)
      << Output();
  const bool warned = Output().find("ends in the middle of packet 6") != std::string::npos;
  EXPECT_EQ(warned, c.cut) << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Files, FieldCaptureAgainstConsole,
    ::testing::Values(FieldCapture{"PcapEthernetIpv4", replay_test::Format::Pcap,
                                   replay_test::Framing::Ethernet, false, false},
                      FieldCapture{"PcapngLinuxCookedIpv4", replay_test::Format::Pcapng,
                                   replay_test::Framing::LinuxCooked, false, false},
                      FieldCapture{"PcapLinuxCooked2Ipv6", replay_test::Format::Pcap,
                                   replay_test::Framing::LinuxCooked2, true, false},
                      FieldCapture{"PcapngEthernetIpv6Cut", replay_test::Format::Pcapng,
                                   replay_test::Framing::Ethernet, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplayAgainstConsole, AFileThatIsNeitherEndsWithTwoNamingIt) {
  const QString path = dir.filePath("notes.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("shopping list\n\x1B[2Jeggs\n");
  file.close();
  terminal->Start({"--replay", path});
  EXPECT_EQ(terminal->WaitForExit(), 2);
  EXPECT_NE(terminal->Errors().toStdString().find("notes.txt"), std::string::npos) << Output();
  EXPECT_EQ(terminal->Errors().toStdString().find('\x1B'), std::string::npos) << Output();
}

}  // namespace
