// The capture read back by tshark, Wireshark's reader: TCP conversations with the real ends,
// sequence numbers, flags, times and payloads as they passed, nothing tshark or capinfos
// complains about; and the capture's promises about the file (when packets reach it, a failing
// disk).
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/control_frames.h"
#include "support/event_loop.h"
#include "support/fake_traffic_clock.h"
#include "support/tshark.h"
#include "traffic_log/traffic_capture.h"

namespace {

using namespace std::chrono;

// Every event of these tests is logged from 2024-03-01T09:15:30.250Z on.
const system_clock::time_point kStart =
    sys_days{year{2024} / 3 / 1} + hours{9} + minutes{15} + seconds{30} + milliseconds{250};

// 2024-03-01T09:15:30.250Z plus ms milliseconds, as tshark's frame.time_epoch writes it.
std::string Epoch(int ms) {
  // Microseconds since 1970 for the start, then whole seconds and a six-digit remainder; the three
  // fixed zeros make up tshark's nine decimals. Epoch(1) gives 1709284530.251000000.
  const long long micros = 1709284530250000LL + ms * 1000LL;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld000", micros / 1000000, micros % 1000000);
  return text;
}

std::string HexOf(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Taken as unsigned first: where char is signed, a byte from 0x80 up would be negative and
    // index outside the table. 0x1F gives 1, then f.
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return hex;
}

const std::string kFrameFromTerminal(
    "\x02"
    "xy100000\x03",
    10);
// The literal is split after \x01 because a hex escape takes in as many hex digits as follow, and
// 011 are such digits. Both frames are given with their lengths, 10 and 13, which return as
// tcp.len below.
const std::string kDataFrame(
    "\x01"
    "011xFMY45F9\x04",
    13);
// The terminal's address and port come first, then the console's own end. On the server link the
// terminal opens the connection, on the client link the console does, which decides who sends the
// SYN in the expected rows.
const TrafficPeer kServerTerminal{"10.0.0.5", 40112, "10.0.0.1", 30000};
const TrafficPeer kClientTerminal{"192.168.0.10", 5000, "192.168.0.2", 51000};

// A capture opened here keeps using the fixture's clock, and its error handler appends to
// reported, so it has to be destroyed before the fixture. The tests hold it in a local variable,
// which sees to that.
class TrafficCaptureTest : public ::testing::Test {
 protected:
  std::unique_ptr<TrafficCapture> OpenCapture(const QString& path) {
    QString error;
    auto capture = TrafficCapture::Open(path, QStringLiteral("vorn-comm-test test"), &error, clock);
    EXPECT_TRUE(capture) << error.toStdString();
    if (capture) {
      capture->SetWriteErrorHandler(
          [this](const QString& message) { reported.push_back(message.toStdString()); });
    }
    return capture;
  }
  // A new QFileInfo for each call, because one that is kept may go on giving the size it read
  // first. A file that does not exist counts as 0.
  qint64 SizeOf(const QString& path) const { return QFileInfo(path).size(); }

  QTemporaryDir dir;
  FakeTrafficClock clock{kStart};
  std::vector<std::string> reported;
};

TEST_F(TrafficCaptureTest, EachLinkIsATcpConversationAsItPassed) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  if (const char* why = WhyNoChildProcesses()) GTEST_SKIP() << why;
  const QString path = dir.filePath("traffic.pcapng");
  {
    // The inner block destroys the capture, which writes out what still waits in memory, before
    // tshark opens the file.
    auto capture = OpenCapture(path);
    ASSERT_TRUE(capture);
    // The server could not listen at first: no connection, no packet.
    capture->Error(LinkSide::Server, {"", 30000}, "Address already in use", EADDRINUSE);
    capture->Connected(LinkSide::Server, kServerTerminal);
    clock.Advance(1ms);
    capture->Received(LinkSide::Server, kServerTerminal, kFrameFromTerminal);
    clock.Advance(1ms);
    capture->Sent(LinkSide::Server, kServerTerminal, kDataFrame);
    clock.Advance(1ms);
    capture->Error(LinkSide::Server, kServerTerminal,
                   "Windows socket error: Connection reset by peer (104), on API 'recv'",
                   ECONNRESET);
    // Adds no packet: the reset above has already ended the conversation, so no FIN is expected
    // after it.
    capture->Disconnected(LinkSide::Server, kServerTerminal);

    clock.Advance(7ms);  // 10 ms
    capture->Connected(LinkSide::Client, kClientTerminal);
    PacedSendTimes times;
    for (int i = 0; i < 10; ++i) {
      times.byte_times.push_back(clock.steady + 10ms + milliseconds(i));  // at 20..29 ms
      ++times.bytes_sent;
    }
    clock.Advance(30ms);  // 40 ms: the frame's record is taken once its send has ended
    // Recorded at 40 ms, yet the packets carry the bytes' own times, 20 to 29 ms, one packet per
    // byte.
    capture->PacedSent(LinkSide::Client, kClientTerminal, kAck100, times);
    clock.Advance(10ms);  // 50 ms
    // More than one IPv4 packet can hold: 65535 less 20 bytes of IP header and 20 of TCP header
    // leaves 65495, and the other 4505 go in a second packet with the same time.
    const std::string block(70000, 'z');
    capture->Received(LinkSide::Client, kClientTerminal, block);
    capture->SendFailed(LinkSide::Client, kClientTerminal, kAck100, "not connected");
    // Zero bytes sent: like the failed send before it, this leaves no packet, and the console's
    // FIN further on still has sequence number 11.
    PacedSendTimes none;
    capture->PacedSent(LinkSide::Client, kClientTerminal, kAck100, none, "not connected");
    clock.Advance(10ms);  // 60 ms
    capture->Disconnected(LinkSide::Client, kClientTerminal);
  }

  // Ten tab-separated columns per packet. Relative numbering makes the sequence numbers start at 0
  // in each direction, so they can be written down here.
  const TsharkResult read = RunTshark({"-r", path,
                                       "-o", "tcp.relative_sequence_numbers:TRUE",
                                       "-T", "fields",
                                       "-E", "separator=/t",
                                       "-e", "ip.src",
                                       "-e", "tcp.srcport",
                                       "-e", "ip.dst",
                                       "-e", "tcp.dstport",
                                       "-e", "tcp.flags",
                                       "-e", "tcp.seq",
                                       "-e", "tcp.ack",
                                       "-e", "tcp.len",
                                       "-e", "frame.time_epoch",
                                       "-e", "frame.comment"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.err, "");
  const std::string t = "10.0.0.5\t40112\t10.0.0.1\t30000\t";  // terminal to console, server
  const std::string c = "10.0.0.1\t30000\t10.0.0.5\t40112\t";
  const std::string ct = "192.168.0.2\t51000\t192.168.0.10\t5000\t";  // console to terminal
  const std::string tc = "192.168.0.10\t5000\t192.168.0.2\t51000\t";
  // Flags, sequence number, acknowledgement, length, time and comment follow the four address
  // columns. A SYN uses up one number: the reset has sequence 11, from 1 plus 10 bytes sent, and
  // acknowledges 14, from 1 plus 13 received.
  std::vector<std::string> expected = {
      // The terminal connects to the server, sends a frame, gets the data frame, resets.
      t + "0x0002\t0\t0\t0\t" + Epoch(0) + "\t",
      c + "0x0012\t0\t1\t0\t" + Epoch(0) + "\t",
      t + "0x0010\t1\t1\t0\t" + Epoch(0) + "\t",
      t + "0x0018\t1\t1\t10\t" + Epoch(1) + "\t",
      c + "0x0018\t1\t11\t13\t" + Epoch(2) + "\t",
      t + "0x0014\t11\t14\t0\t" + Epoch(3) +
          "\tWindows socket error: Connection reset by peer (104), on API 'recv'",
      // The console connects to a terminal, paces an ACK, gets 70,000 bytes, the link closes.
      ct + "0x0002\t0\t0\t0\t" + Epoch(10) + "\t",
      tc + "0x0012\t0\t1\t0\t" + Epoch(10) + "\t",
      ct + "0x0010\t1\t1\t0\t" + Epoch(10) + "\t",
  };
  for (int i = 0; i < 10; ++i)
    expected.push_back(ct + "0x0018\t" + std::to_string(1 + i) + "\t1\t1\t" + Epoch(20 + i) + "\t");
  expected.push_back(tc + "0x0018\t1\t11\t65495\t" + Epoch(50) + "\t");
  expected.push_back(tc + "0x0018\t65496\t11\t4505\t" + Epoch(50) + "\t");
  // The far end closes first. Its FIN is at 70001, 1 plus 70000 bytes; the console acknowledges
  // 70002, the FIN included, and its own FIN at 11 is answered with 12.
  expected.push_back(tc + "0x0011\t70001\t11\t0\t" + Epoch(60) + "\t");
  expected.push_back(ct + "0x0011\t11\t70002\t0\t" + Epoch(60) + "\t");
  expected.push_back(tc + "0x0010\t70002\t12\t0\t" + Epoch(60) + "\t");
  std::vector<std::string> rows;
  for (const auto& row : FieldRows(read.out)) {
    std::string joined;
    for (std::size_t i = 0; i < row.size(); ++i) joined += (i ? "\t" : "") + row[i];
    rows.push_back(joined);
  }
  EXPECT_EQ(rows, expected);

  // Payloads byte for byte, in the packets' own direction.
  const TsharkResult payloads =
      RunTshark({"-r", path, "-Y", "tcp.len > 0 && tcp.len < 100", "-T", "fields", "-e",
                 "tcp.payload", "-e", "frame.packet_flags_direction"});
  ASSERT_EQ(payloads.exit_code, 0) << payloads.err;
  // The direction flag is 1 for a packet that reached the console and 2 for one that left it. The
  // length filter above keeps the two parts of the large block out.
  const std::string in = "\t0x00000001\n", out = "\t0x00000002\n";
  std::string wanted = HexOf(kFrameFromTerminal) + in + HexOf(kDataFrame) + out;
  for (const char byte : kAck100) wanted += HexOf(std::string(1, byte)) + out;
  EXPECT_EQ(payloads.out, wanted);

  // Checksums right, nothing TCP analysis would flag, nothing malformed, no expert note above
  // the chat level but the notes every FIN and RST gets.
  const TsharkResult problems = RunTshark(
      {"-r", path, "-o", "ip.check_checksum:TRUE", "-o", "tcp.check_checksum:TRUE", "-Y",
       "ip.checksum.status != 2 && ip.checksum.status != 1 || tcp.checksum.status == 0 || "
       "ip.checksum.status == 0 || tcp.analysis.flags || _ws.malformed || "
       "_ws.expert.severity > 0x00200000 && !(tcp.flags.fin == 1 || tcp.flags.reset == 1)"});
  ASSERT_EQ(problems.exit_code, 0) << problems.err;
  EXPECT_EQ(problems.out, "");
  // An empty result above would also come from checksums nobody worked out, so here the packets
  // whose checksum was found right are counted and must be all of them.
  const TsharkResult good =
      RunTshark({"-r", path, "-o", "tcp.check_checksum:TRUE", "-Y", "tcp.checksum.status == 1",
                 "-T", "fields", "-e", "frame.number"});
  EXPECT_EQ(FieldRows(good.out).size(), expected.size());

  QProcess capinfos;
  capinfos.start(QStringLiteral("capinfos"), {path});
  ASSERT_TRUE(capinfos.waitForFinished(30000));
  EXPECT_EQ(capinfos.exitCode(), 0);
  EXPECT_EQ(capinfos.readAllStandardError().toStdString(), "");
  const std::string info = capinfos.readAllStandardOutput().toStdString();
  EXPECT_NE(info.find("pcapng"), std::string::npos) << info;
  EXPECT_NE(info.find("Number of packets:   " + std::to_string(expected.size())), std::string::npos)
      << info;
}

TEST_F(TrafficCaptureTest, PacketsWaitForTheTimerAndDestroyingWritesTheRest) {
  const QString path = dir.filePath("traffic.pcapng");
  auto capture = OpenCapture(path);
  ASSERT_TRUE(capture);
  EXPECT_TRUE(WaitUntil([&] { return SizeOf(path) > 0; }));  // the header, at once
  const qint64 header = SizeOf(path);
  capture->Connected(LinkSide::Server, kServerTerminal);
  EXPECT_EQ(SizeOf(path), header);
  EXPECT_TRUE(WaitUntil([&] { return SizeOf(path) > header; },
                        20 * TrafficCapture::kFlushInterval.count()));
  const qint64 connected = SizeOf(path);
  capture->Received(LinkSide::Server, kServerTerminal, kFrameFromTerminal);
  // No events are handled between the packet and the reset, so the growth comes from the
  // destructor, not from the timer.
  capture.reset();
  EXPECT_GT(SizeOf(path), connected);
}

TEST_F(TrafficCaptureTest, AFileThatCannotBeOpenedSaysWhy) {
  QString error;
  EXPECT_FALSE(TrafficCapture::Open(dir.filePath("missing/traffic.pcapng"), "test", &error, clock));
  EXPECT_EQ(error.toStdString(), "The capture " +
                                     dir.filePath("missing/traffic.pcapng").toStdString() +
                                     " could not be opened: No such file or directory");
}

TEST_F(TrafficCaptureTest, AFullDiskIsReportedOnceAndCapturingStops) {
  // /dev/full is a Linux device that opens normally and fails each write with ENOSPC, so the error
  // shows up while writing, not on opening.
  auto capture = OpenCapture("/dev/full");
  ASSERT_TRUE(capture);
  capture->Received(LinkSide::Client, kClientTerminal, kAck100);
  capture->Flush();
  EXPECT_TRUE(WaitUntil([&] { return !reported.empty(); }, 3000));
  // Packets, a flush and two timer intervals after the failure must not bring a second report.
  for (int i = 0; i < 10; ++i) capture->Received(LinkSide::Client, kClientTerminal, kAck100);
  capture->Flush();
  SpinFor(2 * TrafficCapture::kFlushInterval.count());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0],
            "The capture /dev/full could not be written: No space left on device. Capturing has "
            "stopped.");
  EXPECT_FALSE(capture->Capturing());
}

}  // namespace
