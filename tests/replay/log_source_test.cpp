// The console's traffic log read into conversation events: a log the console's own TrafficLog
// wrote plays as the capture of the same traffic does; sends cut part way give the bytes that
// left; a cut last line plays up to it; a line that is not the log's stops reading, named by
// its number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_files.h"
#include "recorded_site.h"
#include "replay/replay_source.h"
#include "support/capture_builder.h"
#include "support/control_frames.h"
#include "support/temp_dir.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "traffic_log/traffic_recorders.h"

namespace {

using namespace replay_test;

// The fixture records one fixed site run on a fake clock, and the tests write, alter or extend
// that log and compare what Play() gives with kSiteEvents. RecordSite() moves the clock 2 s in
// all, so whatever a test logs after it starts at +2.000000, and its next new connection is #4.
class LogSourceTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // A site's traffic through the console's own recorders: a terminal's block answered and a
  // Send Data on the server link, a client link with a block, its reply and a failed send, a
  // reset by the terminal, a reset by the console, and a close.
  // The recorders ask for a terminal's end only while one is set, so it is handed over as a call.
  static auto At(const TrafficPeer& peer) {
    // The peer is captured by copy, so the callable stays good after the caller's own peer is
    // gone.
    return [peer] { return peer; };
  }

  // The order of calls and steps here fixes the times and numbers in kSiteEvents. It makes 13
  // recorder calls, each a line of the log, and tests below rely on that count and on the first
  // three lines belonging to the terminal on port 40001.
  void RecordSite(TrafficRecorders& site) {
    const TrafficPeer terminal{"10.0.0.5", 40001, "10.0.0.1", 30000};
    const TrafficPeer other{"10.0.0.6", 40002, "10.0.0.1", 30000};
    const TrafficPeer client{"10.0.0.9", 5000, "10.0.0.1", 50123};
    site.Connected(LinkSide::Server, At(terminal));
    Step();
    site.Received(LinkSide::Server, At(terminal), kAck100);
    Step();
    site.Sent(LinkSide::Server, At(terminal), "data\n");
    Step();
    site.Connected(LinkSide::Client, At(client));
    site.Connected(LinkSide::Server, At(other));
    Step();
    // The length is given because the block holds a zero byte, at which a plain C string would
    // end: 5 + 1 + 1 + 3 = 10. The literal is split because \xFF followed directly by "end" would
    // take the 'e' as one more hex digit.
    site.Received(LinkSide::Client, At(client),
                  std::string("block\x00\xFF"
                              "end",
                              10));
    Step();
    site.Sent(LinkSide::Client, At(client), "reply");
    site.SendFailed(LinkSide::Client, At(client), "never", "not connected");
    Step();
    site.Error(LinkSide::Server, At(terminal),
               "Windows socket error: Connection reset by peer (104), on API 'recv'", 104);
    site.Disconnected(LinkSide::Server, At(terminal));
    Step();
    site.Error(LinkSide::Server, At(other),
               "Windows socket error: Connection timed out (110), on API 'recv'", 110);
    site.Disconnected(LinkSide::Server, At(other));
    Step();
    site.Disconnected(LinkSide::Client, At(client));
  }
  void Step() { clock.Advance(std::chrono::milliseconds(250)); }

  // Each entry is the time since the first event, the connection's number in order of opening, the
  // link, what happened and which end did it. The failed send gives no entry. Error 104 makes the
  // end a reset by the terminal and 110 a reset by the console, and the disconnect after either
  // adds nothing, while the client's plain disconnect gives a close for both ends.
  const std::vector<std::string> kSiteEvents = {
      "+0.000000 #1 server open terminal 10.0.0.5:40001",
      "+0.250000 #1 server data terminal \"\\x0260100007\\x03\"",
      "+0.500000 #1 server data console \"data\\n\"",
      "+0.750000 #2 client open console 10.0.0.9:5000",
      "+0.750000 #3 server open terminal 10.0.0.6:40002",
      "+1.000000 #2 client data terminal \"block\\x00\\xFFend\"",
      "+1.250000 #2 client data console \"reply\"",
      "+1.500000 #1 server reset terminal",
      "+1.750000 #3 server reset console",
      "+2.000000 #2 client close terminal",
      "+2.000000 #2 client close console",
  };

  // Writes the site's log and returns its path. The optional callback then writes straight to the
  // log, past the recorders, with the clock still at +2 s.
  std::string WriteLog(const std::function<void(TrafficLog&)>& more = {}) {
    const std::string path = File("traffic.log");
    QString error;
    auto log = TrafficLog::Open(QString::fromStdString(path), &error, clock);
    EXPECT_TRUE(log) << error.toStdString();
    TrafficRecorders site;
    site.Set(TrafficRecorders::Slot::Log, log.get());
    RecordSite(site);
    if (more) more(*log);
    // The slot takes a plain pointer, so it is emptied before the log is destroyed. Destroying the
    // log closes the file before a test reads it or appends to it.
    site.Set(TrafficRecorders::Slot::Log, nullptr);
    log.reset();
    return path;
  }

  // Read as binary so that line ends reach the test exactly as they were written.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A source that does not open comes back as a single "open failed" event, so a comparison of
  // events fails showing the reason.
  static Played Play(const std::string& path) {
    replay::Opened opened = replay::OpenSource(path, {});
    if (!opened.source) return {{"open failed: " + opened.error}, {}, {}, {}};
    return PlayAll(*opened.source);
  }

  // The recorders read this same clock, so Step() moves the times they write.
  FakeTrafficClock clock;

 private:
  // Googletest builds a new fixture for each test, so fixed names such as traffic.log do not clash
  // between tests.
  TempDir dir_{"replay_log_test_"};
};

TEST_F(LogSourceTest, TheConsolesLogPlaysAsItsCaptureOfTheSameTrafficDoes) {
  const std::string log_path = File("traffic.log");
  const std::string capture_path = File("traffic.pcapng");
  RecordLogAndCapture(log_path, capture_path, clock,
                      [&](TrafficRecorders& site) { RecordSite(site); });
  // An ASSERT in the helper returns only from the helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  const Played from_log = Play(log_path);
  EXPECT_EQ(from_log.events, kSiteEvents);
  EXPECT_TRUE(from_log.warnings.empty());
  EXPECT_FALSE(from_log.failure);
  // The 13 lines give 11 events: the failed send gives none, each error and its disconnect give
  // one between them, and the last disconnect gives two.
  EXPECT_EQ(from_log.counts.packets, 13u);  // lines

  const Played from_capture = Play(capture_path);
  EXPECT_EQ(from_capture.events, kSiteEvents);
  EXPECT_TRUE(from_capture.warnings.empty());
  EXPECT_FALSE(from_capture.failure);
}

TEST_F(LogSourceTest, ASendCutPartWayGivesTheBytesThatLeft) {
  const std::string path = WriteLog([this](TrafficLog& log) {
    const TrafficPeer client{"10.0.0.9", 5000};
    log.Connected(LinkSide::Client, client);
    PacedSendTimes times;
    // Four of the six bytes left, so "ABCD" is played although the log was handed "ABCDEF".
    times.bytes_sent = 4;
    times.first_byte = clock.steady;
    times.last_byte = clock.steady;
    log.PacedSent(LinkSide::Client, client, "ABCDEF", times, "Connection reset by peer");
  });
  const Played played = Play(path);
  // The two more are the open and the data; nothing ends this connection in the log. It is #4,
  // though its address is that of #2, which had closed.
  ASSERT_EQ(played.events.size(), kSiteEvents.size() + 2);
  EXPECT_EQ(played.events.back(), "+2.000000 #4 client data console \"ABCD\"");
}

TEST_F(LogSourceTest, ACutLastLinePlaysUpToItWithOneWarning) {
  const std::string path = WriteLog();
  std::ofstream(path, std::ios::app | std::ios::binary)
      << "2024-03-01T09:00:02.500000Z server 10.0.0.5:40003 recv n=4 hex=4142";
  const Played played = Play(path);
  EXPECT_EQ(played.events, kSiteEvents);
  EXPECT_EQ(
      played.warnings,
      (std::vector<std::string>{path + " ends in the middle of line 14 (no line feed): played "
                                       "up to the line before it"}));
  EXPECT_FALSE(played.failure);
}

TEST_F(LogSourceTest, ALogWithCrlfLineEndsPlaysAsWritten) {
  const std::string written = WriteLog();
  std::string text;
  for (const char c : ReadAll(written)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  const std::string path = File("crlf.log");
  WriteFile(path, text);
  const Played played = Play(path);
  EXPECT_EQ(played.events, kSiteEvents);
  // The message is evaluated only when the check fails, and then failure holds a value.
  EXPECT_FALSE(played.failure) << *played.failure;
}

TEST_F(LogSourceTest, AConnectionConnectedAgainEndsTheOneBeforeFirst) {
  const std::string path = WriteLog([this](TrafficLog& log) {
    const TrafficPeer terminal{"10.0.0.7", 40007};
    for (int i = 0; i < 3; ++i) {
      log.Connected(LinkSide::Server, terminal);
      // The error line plays nothing by itself: logged at +2.25, it shows only when the next
      // connect ends #5 at +2.5, as a reset instead of the two closes #4 gets.
      if (i == 1) log.Error(LinkSide::Server, terminal, "Connection reset by peer (104)", 104);
      Step();
    }
    log.Disconnected(LinkSide::Server, terminal);
  });
  const Played played = Play(path);
  EXPECT_EQ(
      std::vector<std::string>(played.events.begin() + kSiteEvents.size(), played.events.end()),
      (std::vector<std::string>{
          "+2.000000 #4 server open terminal 10.0.0.7:40007", "+2.250000 #4 server close terminal",
          "+2.250000 #4 server close console", "+2.250000 #5 server open terminal 10.0.0.7:40007",
          "+2.500000 #5 server reset terminal", "+2.500000 #6 server open terminal 10.0.0.7:40007",
          "+2.750000 #6 server close terminal", "+2.750000 #6 server close console"}));
}

struct BadLine {
  // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
  // digits or underscores.
  const char* name;
  std::string line;
  std::string failure;  // after "PATH line 3 is not a traffic log line "
};

// Googletest finds this by argument lookup and prints the row's name in place of the object's raw
// bytes.
void PrintTo(const BadLine& row, std::ostream* os) {
  *os << row.name;
}

// LogSourceTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BadLogLine : public LogSourceTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadLogLine, StopsReadingNamingItsLineNumber) {
  const std::string written = WriteLog();
  std::string text = ReadAll(written);
  // In place of the third line.
  const std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
  const std::size_t third = text.find('\n', second) + 1;
  text = text.substr(0, second) + GetParam().line + "\n" + text.substr(third);
  const std::string path = File("bad.log");
  WriteFile(path, text);

  const Played played = Play(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>(kSiteEvents.begin(), kSiteEvents.begin() + 2)));
  ASSERT_TRUE(played.failure);
  EXPECT_EQ(*played.failure, path + " line 3 is not a traffic log line " + GetParam().failure);
}

// Each row breaks one rule and expects the offending text quoted. In NotAHexByte, for one, the 20
// hex characters do match n=10, so only the pair ZZ is wrong. NotALine also shows that control
// bytes are quoted as \x1B and \x09, not put raw into the message.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLogLine,
    ::testing::Values(
        BadLine{"HexShorterThanN",
                "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 recv n=3 hex=4142 frames=\"\" "
                "text=\"AB\"",
                "(hex= not n= bytes long): '4142'"},
        BadLine{"NotAHexByte",
                "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 recv n=10 "
                "hex=0236303130303030ZZ03",
                "(a bad hex byte): 'ZZ'"},
        BadLine{"UnknownEvent", "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 bogus",
                "(an unknown event): 'bogus'"},
        BadLine{"UnknownStatus",
                "2024-03-01T09:00:00.500000Z client 10.0.0.9:5000 sent status=lost n=1 hex=41",
                "(an unknown status): 'lost'"},
        BadLine{"FieldsOutOfOrder",
                "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 sent hex=41 n=1 status=ok",
                "(a field out of place): 'n'"},
        BadLine{"AFieldTheEventDoesNotCarry",
                "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 connect n=1",
                "(a field the line does not carry): 'n'"},
        BadLine{"AFieldMissing", "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 recv n=1",
                "(no hex=): ' n=1'"},
        BadLine{"NoEvent", "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001",
                "(no event): at its end"},
        BadLine{"NotALine", "\x1B[2J\"quoted\" and a\ttab",
                "(no time): '\\x1B[2J\"quoted\" and a\\x09tab'"},
        BadLine{"UnclosedQuote",
                "2024-03-01T09:00:00.500000Z server 10.0.0.5:40001 error why=\"half",
                "(a bad quoted field): '\"half'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
