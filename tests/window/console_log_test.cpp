// The real console with a traffic log, against terminals played by the test over loopback: what
// passed on both links is read back from the file the way its format is documented.
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "connections/socket_components.h"
#include "console_fixture.h"
#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "support/socket_helpers.h"
#include "support/traffic_log_reader.h"
#include "traffic_log/traffic_log.h"

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

std::string HexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return hex;
}

// YYYY-MM-DDThh:mm:ss.uuuuuuZ, read with the standard library's own calendar.
Time TimeOf(const std::string& text) {
  std::istringstream in(text);
  std::tm parts{};
  in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) return {};
  using namespace std::chrono;
  const sys_days day = year{parts.tm_year + 1900} / (parts.tm_mon + 1) / parts.tm_mday;
  return day + hours(parts.tm_hour) + minutes(parts.tm_min) + seconds(parts.tm_sec) +
         microseconds(std::stoi(text.substr(20, 6)));
}

// The terminal's own end of a link, as the console should name it.
std::string EndOf(const PeerConnection& terminal) {
  return terminal.LocalEnd();
}

std::string SystemText(int code) {
  return OsErrorText(code);
}

// A line without its time, hex, pacing times and quoted text: "client 127.0.0.1:5000 sent
// status=ok n=10".
std::string Summary(const LogLine& line) {
  std::string s = line.link + " " + line.address + ":" + line.port + " " + line.event;
  for (const auto& [key, value] : line.fields) {
    if (key != "hex" && key != "first" && key != "last") s += " " + key + "=" + value;
  }
  return s;
}

const std::string kNak100 = Frame("51", "100");
const std::string kDataFrame =
    "\x01"
    "011xFMY45F9\x04";

class LoggedConsoleTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("traffic.log"));
    QString error;
    log = TrafficLog::Open(path, &error);
    ASSERT_NE(log, nullptr) << error.toStdString();
    form->SetTrafficLog(log.get());
  }

  // Every line written so far, each read back as the format describes it.
  std::vector<LogLine> Lines() {
    log->Flush();
    return ReadLogFile(path.toStdString());
  }

  static std::vector<std::string> Summaries(const std::vector<LogLine>& lines) {
    std::vector<std::string> summaries;
    for (const LogLine& line : lines) summaries.push_back(Summary(line));
    return summaries;
  }

  int MessageBoxes() const {
    int n = 0;
    for (const DialogRecord& r : dialogs.records()) n += r.kind == DialogKind::MessageBox;
    return n;
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<TrafficLog> log;
  std::unique_ptr<TrafficLog> other_log;  // outlives the window too
};

TEST_F(LoggedConsoleTest, TheClientLinkFromConnectToDisconnectWithTheReplysPacing) {
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  SetField(form->m_send_delay_time_edit, "5");
  const std::string frame = Frame("xy", "100");
  link.Send(frame);
  EXPECT_EQ(link.ReadExactly(10), kAck100);
  // The reply's line follows once its last pause has passed.
  ASSERT_TRUE(WaitUntil([&] { return Lines().size() == 3; }));
  Click(form->btnSendData);  // only the client link is up: the data frame goes there
  EXPECT_EQ(link.ReadExactly(kDataFrame.size()), kDataFrame);
  Click(form->btnConnectClient);  // disconnects

  const std::string peer = "client 127.0.0.1:" + std::to_string(terminal.Port());
  const std::vector<LogLine> lines = Lines();
  ASSERT_EQ(Summaries(lines), (std::vector<std::string>{
                                  peer + " connect",
                                  peer + " recv n=10",
                                  peer + " sent status=ok n=10",
                                  peer + " sent status=ok n=13",
                                  peer + " disconnect",
                              }));
  EXPECT_EQ(FieldOf(lines[1], "hex"), HexOf(frame));
  EXPECT_EQ(lines[1].quoted_key, "text");
  EXPECT_EQ(lines[1].quoted, frame);  // all ASCII: the text as shown is the bytes themselves
  EXPECT_EQ(FieldOf(lines[2], "hex"), HexOf(kAck100));
  EXPECT_EQ(FieldOf(lines[3], "hex"), HexOf(kDataFrame));
  EXPECT_FALSE(FieldOf(lines[3], "first").has_value());  // a data frame leaves in one piece

  // The reply's pacing: 10 ms before the first byte, 5 ms after each, 10 ms after the last.
  const Time received = TimeOf(lines[1].time);
  const Time first = TimeOf(FieldOf(lines[2], "first").value_or(""));
  const Time last = TimeOf(FieldOf(lines[2], "last").value_or(""));
  const Time logged = TimeOf(lines[2].time);
  const auto tolerance = 1ms;  // the steady times placed on the wall clock
  EXPECT_GE(first - received, 10ms - tolerance);
  EXPECT_GE(last - first, 9 * 5ms);
  EXPECT_LT(last - first, 5s);
  EXPECT_GE(logged - last, 5ms + 10ms - tolerance);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_LE(TimeOf(lines[i - 1].time), TimeOf(lines[i].time)) << i;
}

TEST_F(LoggedConsoleTest, AServerConnectionsBlockWithItsTextAndAReplyThatCouldNotLeave) {
  const int port = StartServer();
  PeerConnection terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  const std::string peer = "server " + EndOf(terminal);
  // Code page 949 text up to a zero byte, then more bytes.
  const std::string block = Hex({0xB0, 0xA1, 'A', 0x00, 'B', 0xFF});
  terminal.Send(block);
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 2; }));
  terminal.Close();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }));

  const std::vector<LogLine> lines = Lines();
  // The reply leaves over the client link, which never connected: it is logged as failed.
  ASSERT_EQ(Summaries(lines), (std::vector<std::string>{
                                  peer + " connect",
                                  peer + " recv n=6",
                                  "client -:- sent status=failed n=10 unsent=10",
                                  peer + " disconnect",
                              }));
  EXPECT_EQ(FieldOf(lines[1], "hex"), "B0A1410042FF");
  EXPECT_EQ(lines[1].quoted, "가A");
  EXPECT_EQ(FieldOf(lines[2], "hex"), HexOf(kNak100));
  EXPECT_EQ(lines[2].quoted_key, "why");
  EXPECT_EQ(lines[2].quoted, "not connected");
  EXPECT_FALSE(FieldOf(lines[2], "first").has_value());  // no byte left
  EXPECT_TRUE(dialogs.records().empty());
}

// Every block the memos showed is in the log, also when the memos have long let it go.
TEST_F(LoggedConsoleTest, EveryByteReceivedIsLoggedPastTheMemosScrollback) {
  form->m_auto_ack_flag->SetChecked(false);
  form->Memo_ASCII->setScrollbackLimit(1000);
  form->Memo_HEX->setScrollbackLimit(1000);
  const int port = StartServer();
  PeerConnection terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  // Thirty rounds, each waited for: the memos keep a line or two of the last ones at most.
  std::string sent;
  std::string logged;
  const auto all_logged = [&] {
    logged.clear();
    for (const LogLine& line : Lines())
      if (line.event == "recv") logged += FieldOf(line, "hex").value_or("?");
    return logged.size() >= 2 * sent.size();
  };
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 100; ++i) {
      const std::string frame = Frame("xy", TerminalNumber((round * 100 + i) % 1000).c_str());
      terminal.Send(frame);
      sent += frame;
    }
    ASSERT_TRUE(WaitUntil(all_logged, 10000)) << round;
  }
  EXPECT_EQ(logged, HexOf(sent));
  // A round is 2,000 hex characters; everything is 60,000.
  EXPECT_LT(form->Memo_HEX->storage().characterCount(), 4 * 1000 + 1000);
  EXPECT_LT(form->Memo_ASCII->storage().characterCount(), 2 * 1000 + 1000);
}

// A bulk flood: blocks of up to a mebibyte each, more of them than the log's batches that go
// round between the event loop and its writer. Every byte must be in the log once and in order.
TEST_F(LoggedConsoleTest, EveryByteOfLargeBlocksIsLoggedInOrder) {
  form->m_auto_ack_flag->SetChecked(false);
  const int port = StartServer();
  PeerConnection terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  std::string sent(12u << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 + i / 7);
  std::string logged;
  const auto all_logged = [&] {
    logged.clear();
    for (const LogLine& line : Lines()) {
      if (line.event != "recv") continue;
      logged += FieldOf(line, "hex").value_or("?");
    }
    return logged.size() >= 2 * sent.size();
  };
  std::string_view left = sent;
  ASSERT_TRUE(WaitUntil(
      [&] {
        left.remove_prefix(terminal.SendSome(left));
        return left.empty() && all_logged();
      },
      60000));
  EXPECT_TRUE(logged == HexOf(sent));
}

enum class Role { Client, Server };

class LoggedConsoleRoles : public LoggedConsoleTest, public ::testing::WithParamInterface<Role> {
 protected:
  // Connects a terminal on the role's link; returns its end and names it ("client 1.2.3.4:5").
  PeerConnection Connect(std::string& peer) {
    PeerConnection link;
    if (GetParam() == Role::Client) {
      link = ConnectClient(terminals);
      peer = "client 127.0.0.1:" + std::to_string(terminals.Port());
    } else {
      link = PeerConnection::ConnectTo(StartServer());
      EXPECT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
      peer = "server " + EndOf(link);
    }
    return link;
  }
  PeerListener terminals;
};

INSTANTIATE_TEST_SUITE_P(Links, LoggedConsoleRoles, ::testing::Values(Role::Client, Role::Server),
                         [](const auto& info) {
                           return std::string(info.param == Role::Client ? "Client" : "Server");
                         });

// The error is logged with the terminal it came from (the system has forgotten it by then),
// and the operator's report still follows.
TEST_P(LoggedConsoleRoles, AResetIsLoggedAsAnErrorWithItsTextThenTheDisconnection) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  std::string peer;
  PeerConnection link = Connect(peer);
  link.Reset();
  ASSERT_TRUE(WaitUntil([&] { return ExceptionCount() == 1; }));
  const std::vector<LogLine> lines = Lines();
  ASSERT_EQ(Summaries(lines), (std::vector<std::string>{
                                  peer + " connect",
                                  peer + " error",
                                  peer + " disconnect",
                              }));
  EXPECT_EQ(lines[1].quoted_key, "why");
  EXPECT_EQ(lines[1].quoted, "Windows socket error: " + SystemText(kResetCode) + " (" +
                                 std::to_string(kResetCode) + "), on API 'recv'");
  EXPECT_EQ(ExceptionTexts(dialogs),
            std::vector<std::string>{"Asynchronous socket error " + std::to_string(kResetCode)});
}

// A reset storm: while the first reset's box is open, hundreds more terminals reset. The
// operator gets one box that counts them, as they come; the log has every one.
TEST_F(LoggedConsoleTest, AResetStormIsOneBoxThatCountsAndTheLogKeepsEachReset) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  constexpr int kMore = 300;
  const int port = StartServer();
  std::vector<PeerConnection> storm;
  QString text_midway;
  dialogs.onShow = [&](const DialogRecord&) {
    if (!storm.empty()) return;
    for (int i = 0; i < kMore; ++i) storm.push_back(PeerConnection::ConnectTo(port));
    ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == kMore; }, 20000));
    for (int i = 0; i < kMore / 2; ++i) storm[i].Reset();
    ASSERT_TRUE(
        WaitUntil([&] { return form->ServerSock->ActiveConnections() == kMore / 2; }, 20000));
    text_midway = dialogs.records()[0].text;
    for (int i = kMore / 2; i < kMore; ++i) storm[i].Reset();
    ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }, 20000));
  };
  PeerConnection first = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  first.Reset();
  ASSERT_TRUE(WaitUntil([&] { return ExceptionCount() == 1 && storm.size() == kMore; }, 30000));

  EXPECT_EQ(dialogs.records().size(), 1u);
  const QString reset = QStringLiteral("Asynchronous socket error %1").arg(kResetCode);
  EXPECT_EQ(text_midway, reset + QStringLiteral("\n\n(and %1 more like it)").arg(kMore / 2));
  EXPECT_EQ(dialogs.records()[0].text,
            reset + QStringLiteral("\n\n(and %1 more like it)").arg(kMore));
  const std::string code = std::string("(").append(std::to_string(kResetCode)).append(")");
  int errors = 0;
  for (const LogLine& line : Lines()) {
    if (line.event != "error") continue;
    ++errors;
    EXPECT_NE(line.quoted.find(code), std::string::npos) << line.quoted;
  }
  EXPECT_EQ(errors, kMore + 1);
}

TEST_F(LoggedConsoleTest, ARefusedConnectIsLoggedWithTheAddressItWasFor) {
  const int port = UnusedPort();
  SetField(form->Client_IP_Edit, "127.0.0.1");
  form->Client_Port_Edit->setText(QString::number(port));
  Click(form->btnConnectClient);
  ASSERT_TRUE(WaitUntil([&] { return ExceptionCount() == 1; }));
  const std::vector<LogLine> lines = Lines();
  ASSERT_EQ(Summaries(lines),
            std::vector<std::string>{"client 127.0.0.1:" + std::to_string(port) + " error"});
  EXPECT_EQ(lines[0].quoted, "Windows socket error: " + SystemText(kRefusedCode) + " (" +
                                 std::to_string(kRefusedCode) + "), on API 'connect'");
  EXPECT_EQ(ExceptionTexts(dialogs),
            std::vector<std::string>{"Asynchronous socket error " + std::to_string(kRefusedCode)});
}

TEST_F(LoggedConsoleTest, AServerThatCannotListenIsLoggedWithItsPort) {
  TServerSocket holder;  // holds the port
  holder.SetPort(0);
  holder.SetActive(true);
  const int port = holder.Socket()->LocalPort();
  form->ServerPort_Edit->setText(QString::number(port));
  Click(form->btnStartServer);
  const std::string why = "Windows socket error: " + SystemText(kAddressInUseCode) + " (" +
                          std::to_string(kAddressInUseCode) + "), on API 'bind'";
  EXPECT_EQ(ExceptionTexts(dialogs), std::vector<std::string>{why});
  const std::vector<LogLine> lines = Lines();
  ASSERT_EQ(Summaries(lines),
            std::vector<std::string>{"server -:" + std::to_string(port) + " error"});
  EXPECT_EQ(lines[0].quoted, why);
}

TEST_F(LoggedConsoleTest, ADataFrameIsOneLinePerTerminalAndAFailureSaysWhy) {
  const int port = StartServer();
  std::vector<PeerConnection> terminals;
  for (int i = 0; i < 3; ++i) terminals.push_back(PeerConnection::ConnectTo(port));
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 3; }));
  std::vector<std::string> peers;
  for (const PeerConnection& t : terminals) peers.push_back("server " + EndOf(t));
  // The second terminal resets; the console finds out on its send.
  const NativeSocket broken = form->ServerSock->Connections(1)->SocketHandle();
  terminals[1].Reset();
  ASSERT_TRUE(WaitReadable(broken, 1000));

  Click(form->btnSendData);
  EXPECT_EQ(terminals[0].ReadExactly(kDataFrame.size()), kDataFrame);
  EXPECT_EQ(terminals[2].ReadExactly(kDataFrame.size()), kDataFrame);
  const std::vector<std::string> shown = ExceptionTexts(dialogs);
  ASSERT_EQ(shown.size(), 1u);

  std::vector<LogLine> lines = Lines();
  ASSERT_EQ(lines.size(), 8u);
  lines.erase(lines.begin(), lines.begin() + 3);  // the connects
  EXPECT_EQ(Summaries(lines), (std::vector<std::string>{
                                  peers[0] + " sent status=ok n=13",
                                  peers[1] + " error",
                                  peers[1] + " disconnect",
                                  peers[1] + " sent status=failed n=13 unsent=13",
                                  peers[2] + " sent status=ok n=13",
                              }));
  for (const std::size_t i : {0u, 3u, 4u}) EXPECT_EQ(FieldOf(lines[i], "hex"), HexOf(kDataFrame));
  EXPECT_EQ(lines[3].quoted, shown[0]);  // the failure, as the operator is told it
  EXPECT_NE(shown[0].find("on API 'send'"), std::string::npos) << shown[0];
}

// The terminal resets the link after the first byte of a paced frame: the frame's line says
// how far it got and why it stopped.
TEST_F(LoggedConsoleTest, APacedFrameCutShortSaysHowManyBytesNeverLeftAndWhy) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  SetField(form->m_send_delay_time_edit, "50");
  // The terminal reads on a thread of its own, so that it resets the link right after the
  // first byte, while the console's loop runs between the paced bytes.
  std::atomic<bool> reset{false};
  std::thread reset_after_first_byte([&link, &reset] {
    char byte = 0;
    if (WaitReadable(link.Descriptor(), 5000)) OsRecv(link.Descriptor(), &byte, 1);
    link.Reset();
    reset = true;
  });
  Click(form->ACKSendBtn);
  const bool shown_after_reset =
      WaitUntil([&] { return reset && !ExceptionTexts(dialogs).empty(); });
  reset_after_first_byte.join();  // before any assertion can leave the test
  ASSERT_TRUE(shown_after_reset);
  SpinFor(100);  // nothing more is shown

  const std::vector<std::string> shown = ExceptionTexts(dialogs);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(MessageBoxes(), 0);  // neither "sent" nor "not sent": the error was shown
  const std::vector<LogLine> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string peer = "client 127.0.0.1:" + std::to_string(terminal.Port());
  EXPECT_EQ(Summary(lines[1]), peer + " error");
  EXPECT_EQ(Summary(lines[2]), peer + " disconnect");
  const LogLine& cut = lines[3];
  EXPECT_EQ(cut.event, "sent");
  EXPECT_EQ(FieldOf(cut, "status"), "cut");
  EXPECT_EQ(FieldOf(cut, "hex"), HexOf(kAck100));
  const int unsent = std::stoi(FieldOf(cut, "unsent").value_or("0"));
  EXPECT_GE(unsent, 1);
  EXPECT_LE(unsent, 9);
  const auto span =
      TimeOf(FieldOf(cut, "last").value_or("")) - TimeOf(FieldOf(cut, "first").value_or(""));
  EXPECT_GE(span, (9 - unsent) * 50ms);  // the bytes that left, each after the pause
  // Why: the link's error, as its error line has it. The reset is seen by the console's next
  // read or by the next byte's send, whichever comes first; the operator's box is the error's.
  EXPECT_EQ(cut.quoted_key, "why");
  EXPECT_EQ(cut.quoted, lines[1].quoted);
  EXPECT_NE(lines[1].quoted.find(SystemText(kResetCode)), std::string::npos) << lines[1].quoted;
  EXPECT_TRUE(shown[0] == lines[1].quoted ||
              shown[0] == "Asynchronous socket error " + std::to_string(kResetCode))
      << shown[0];
}

// With one-second pauses a frame takes ten seconds: a minute of queue holds six. The replies
// past them are refused at once, each logged, with one box for all; closing the link then logs
// every frame still queued as not sent, and nothing waits for them.
TEST_F(LoggedConsoleTest, RepliesPastAMinuteOfQueueAreRefusedAndTheRestEndWithTheLink) {
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  SetField(form->m_send_delay_time_edit, "1000");
  const int port = StartServer();
  std::vector<PeerConnection> terminals;
  for (int i = 0; i < 8; ++i) terminals.push_back(PeerConnection::ConnectTo(port));
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 8; }));
  for (PeerConnection& t : terminals) t.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() >= 8; }));
  ASSERT_TRUE(WaitUntil([&] { return MessageBoxes() == 1; }));
  EXPECT_EQ(dialogs.records().back().text,
            "Frames come faster than the client link can pace them: frames that would wait more "
            "than 60 s are not sent (the traffic log lists each).");
  EXPECT_EQ(dialogs.records().back().icon, MB_ICONERROR);
  EXPECT_EQ(link.ReadExactly(1), kAck100.substr(0, 1));  // the first reply is on its way
  Click(form->btnConnectClient);                         // disconnects
  SpinFor(100);
  EXPECT_EQ(MessageBoxes(), 1);  // one box for every refused reply, none for the abandoned

  std::vector<std::string> sent;
  for (const LogLine& line : Lines()) {
    if (line.event == "sent")
      sent.push_back(FieldOf(line, "status").value_or("") + " " + line.quoted);
  }
  const std::string refused =
      "failed not sent: the frames before it would have held it back more than 60 s";
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], refused);
  EXPECT_EQ(sent[1], refused);
  EXPECT_EQ(sent[2], "cut not connected");
  for (std::size_t i = 3; i < sent.size(); ++i) EXPECT_EQ(sent[i], "failed not connected") << i;
}

TEST_F(LoggedConsoleTest, AWriteErrorIsShownOnceAndTheConsoleGoesOnWithoutTheLog) {
  QString error;
  // A device that is always full: Linux's, which Wine opens for a Windows program too.
  other_log = TrafficLog::Open(QStringLiteral("/dev/full"), &error);
#ifdef _WIN32
  if (other_log == nullptr) GTEST_SKIP() << "no /dev/full here: " << error.toStdString();
  constexpr int kDiskFullCode = 112;  // ERROR_DISK_FULL
#else
  constexpr int kDiskFullCode = ENOSPC;
#endif
  ASSERT_NE(other_log, nullptr) << error.toStdString();
  form->SetTrafficLog(other_log.get());
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  link.Send(Frame("xy", "100"));
  EXPECT_EQ(link.ReadExactly(10), kAck100);
  ASSERT_TRUE(WaitUntil([&] { return MessageBoxes() == 1; }));
  const DialogRecord& box = dialogs.records().back();
  EXPECT_EQ(box.text, QStringLiteral("The traffic log /dev/full could not be written: ") +
                          QString::fromStdString(SystemText(kDiskFullCode)) +
                          QStringLiteral(". Logging has stopped."));
  EXPECT_EQ(box.title, "Vorn Comm Test");
  EXPECT_EQ(box.icon, MB_ICONERROR);
  EXPECT_FALSE(other_log->Logging());

  // The console goes on: frames are shown and answered, and the box does not come back.
  for (int i = 0; i < 3; ++i) {
    link.Send(Frame("xy", "100"));
    EXPECT_EQ(link.ReadExactly(10), kAck100);
  }
  SpinFor(300);
  EXPECT_EQ(MessageBoxes(), 1);
  EXPECT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(form->Memo_HEX->Lines.Count(), 4);
  // The log the window had before is untouched by all this.
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
