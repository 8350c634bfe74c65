// The traffic log read back from its file: the documented lines, escaping that no received
// byte gets around, appending, when lines reach the file, and a failing disk.
#include "traffic_log/traffic_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frames/data_frame.h"
#include "platform/cp949.h"
#include "support/control_frames.h"
#include "support/event_loop.h"
#include "support/fake_traffic_clock.h"
#include "support/hex_bytes.h"
#include "support/traffic_log_reader.h"

namespace {

using namespace std::chrono;

// Every event of these tests is logged from 2024-03-01T09:15:30.250Z on.
const system_clock::time_point kStart =
    sys_days{year{2024} / 3 / 1} + hours{9} + minutes{15} + seconds{30} + milliseconds{250};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at line feeds and keeps empty lines. A last line without its line feed gets a mark, so it
// cannot pass for a whole one: "a\nb" gives a and b<no line feed>. Empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line feed>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const TrafficPeer kTerminal{"192.168.0.10", 5000};

// The log is opened on the fixture's clock and its error handler adds to reported. Time for the
// log moves when a test advances the clock; the flush timer runs on the event loop instead, and
// the tests use this to tell the two ways of writing out apart.
class TrafficLogTest : public ::testing::Test {
 protected:
  std::unique_ptr<TrafficLog> OpenLog(const std::string& path) {
    QString error;
    auto log = TrafficLog::Open(QString::fromStdString(path), &error, clock);
    EXPECT_TRUE(log) << error.toStdString();
    if (log) {
      log->SetWriteErrorHandler(
          [this](const QString& message) { reported.push_back(message.toStdString()); });
    }
    return log;
  }
  std::string PathOf(const char* name) const { return dir.filePath(name).toStdString(); }

  QTemporaryDir dir;
  FakeTrafficClock clock{kStart};
  std::vector<std::string> reported;
};

// Events go in with known gaps between them, and the whole file is then compared character for
// character, so a change in a field's order, spelling or time shows here. Each line's stamp is the
// clock at the call, not the time of sending.
TEST_F(TrafficLogTest, EveryEventIsOneLineInTheDocumentedFormat) {
  const std::string path = PathOf("traffic.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);

  log->Connected(LinkSide::Client, kTerminal);
  clock.Advance(1ms);
  log->Received(LinkSide::Client, kTerminal, kAck100);
  // A paced reply: its bytes left 12 ms and 21.5 ms after the send began, the line is logged
  // after the tail pause.
  const auto start = clock.steady;
  // The send began at .251; 32 ms later the record is taken and the line stamped .283. Its first
  // and last come from the steady clock times: .251 + 12 ms is .263, and .251 + 21.5 ms is .2725.
  clock.Advance(32ms);
  log->PacedSent(LinkSide::Client, kTerminal, kAck100,
                 PacedSendTimes{10, start + 12ms, start + 21500us});
  clock.Advance(1ms);
  const std::string data_frame = FromHex("01 30 31 31 78 46 4D 59 39 42 34 36 04");
  log->Sent(LinkSide::Server, {"10.0.0.5", 40112}, data_frame);
  log->Sent(LinkSide::Server, {"10.0.0.6", 40113}, data_frame);
  log->SendFailed(LinkSide::Client, kTerminal, data_frame,
                  "Windows socket error: Broken pipe (32), on API 'send'");
  // Begins at .284, so 10 and 13 ms later give first .294 and last .297; 4 of 10 bytes left, hence
  // status=cut and unsent=6.
  const auto cut_start = clock.steady;
  clock.Advance(20ms);
  log->PacedSent(LinkSide::Client, kTerminal, kAck100,
                 PacedSendTimes{4, cut_start + 10ms, cut_start + 13ms},
                 "Windows socket error: Connection reset by peer (104), on API 'send'");
  // No peer and no bytes sent: the address and port become -:- and first and last are left out.
  log->PacedSent(LinkSide::Client, {}, kAck100, PacedSendTimes{}, "not connected");
  // Frames a fault rule changed or dropped name the rule, escaped as any quoted text.
  log->PacedSent(LinkSide::Client, kTerminal, kAck100.substr(0, 4),
                 PacedSendTimes{4, cut_start + 10ms, cut_start + 13ms}, "", "cut 4");
  log->PacedDropped(LinkSide::Client, kTerminal, kAck100, "on ack\tdrop");
  log->Error(LinkSide::Server, {"", 30000}, "Asynchronous socket error 10048");
  log->Disconnected(LinkSide::Client, kTerminal);
  log.reset();

  // For paced sends the status follows from the count of bytes that left: 10 of 10 is ok, 4 of 10
  // is cut, 0 of 10 is failed. The frame a rule shortened to 4 bytes counts as ok, since all 4 it
  // was given left.
  const std::vector<std::string> expected = {
      "2024-03-01T09:15:30.250000Z client 192.168.0.10:5000 connect",
      "2024-03-01T09:15:30.251000Z client 192.168.0.10:5000 recv n=10 "
      "hex=02363031303030303703 frames=\"60 100 check=ok\" text=\"\\x0260100007\\x03\"",
      "2024-03-01T09:15:30.283000Z client 192.168.0.10:5000 sent status=ok n=10 "
      "first=2024-03-01T09:15:30.263000Z last=2024-03-01T09:15:30.272500Z "
      "hex=02363031303030303703",
      "2024-03-01T09:15:30.284000Z server 10.0.0.5:40112 sent status=ok n=13 "
      "hex=0130313178464D593942343604",
      "2024-03-01T09:15:30.284000Z server 10.0.0.6:40113 sent status=ok n=13 "
      "hex=0130313178464D593942343604",
      "2024-03-01T09:15:30.284000Z client 192.168.0.10:5000 sent status=failed n=13 unsent=13 "
      "hex=0130313178464D593942343604 "
      "why=\"Windows socket error: Broken pipe (32), on API 'send'\"",
      "2024-03-01T09:15:30.304000Z client 192.168.0.10:5000 sent status=cut n=10 unsent=6 "
      "first=2024-03-01T09:15:30.294000Z last=2024-03-01T09:15:30.297000Z "
      "hex=02363031303030303703 "
      "why=\"Windows socket error: Connection reset by peer (104), on API 'send'\"",
      "2024-03-01T09:15:30.304000Z client -:- sent status=failed n=10 unsent=10 "
      "hex=02363031303030303703 why=\"not connected\"",
      "2024-03-01T09:15:30.304000Z client 192.168.0.10:5000 sent status=ok n=4 "
      "first=2024-03-01T09:15:30.294000Z last=2024-03-01T09:15:30.297000Z "
      "hex=02363031 fault=\"cut 4\"",
      "2024-03-01T09:15:30.304000Z client 192.168.0.10:5000 sent status=dropped n=10 unsent=10 "
      "hex=02363031303030303703 fault=\"on ack\\tdrop\"",
      "2024-03-01T09:15:30.304000Z server -:30000 error why=\"Asynchronous socket error 10048\"",
      "2024-03-01T09:15:30.304000Z client 192.168.0.10:5000 disconnect",
  };
  const std::vector<std::string> lines = LinesOf(ReadFile(path));
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_TRUE(ParseLogLine(line)) << line;
}

TEST_F(TrafficLogTest, ReceivedTextIsWhatTheMemoShowsInUtf8AndHexIsEveryByte) {
  const std::string path = PathOf("korean.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  // Two bytes for each Korean syllable in code page 949 make 15 bytes of text, and the zero byte
  // with tail adds 5, so n is 20. The text field ends at the zero byte; hex goes on to the end.
  // The length is passed because a C string would end at the zero byte at once.
  const std::string block = FromUtf8("출입문 100 열림") + std::string("\0tail", 5);
  log->Received(LinkSide::Server, {"10.0.0.5", 40112}, block);
  log.reset();

  const auto lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  const auto line = ParseLogLine(lines[0]);
  ASSERT_TRUE(line) << lines[0];
  EXPECT_EQ(line->event, "recv");
  EXPECT_EQ(line->quoted_key, "text");
  EXPECT_EQ(line->quoted, "출입문 100 열림");
  // Read back, escaped and plain Korean look alike, so the raw line is searched as well.
  EXPECT_NE(lines[0].find("text=\"출입문 100 열림\""), std::string::npos) << "Korean unescaped";
  EXPECT_EQ(FromHexDigits(FieldOf(*line, "hex").value_or("")), block);
  EXPECT_EQ(FieldOf(*line, "n"), std::to_string(block.size()));
}

// The frames= field: what the block held, escaped as text= is, between hex= and text=.
TEST_F(TrafficLogTest, TheFramesFieldSaysWhatTheBlockHeld) {
  const std::string path = PathOf("frames.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  const std::string wrong_ab = FromHex("02 41 42 31 30 30 30 30 30 03");  // check should be 0x32
  const std::string data = FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04");
  struct Row {
    // raw and unescaped differ where the field needs escaping, as with the quote and line feed of
    // the third row.
    std::string block;
    std::string raw;        // as written between the quotes
    std::string unescaped;  // as read back
  };
  const Row rows[] = {
      {wrong_ab + data, "AB 100 check=bad; data 011xFMY crc=ok",
       "AB 100 check=bad; data 011xFMY crc=ok"},
      {DataFrame(FromUtf8("출입문")), "data 출입문 crc=ok", "data 출입문 crc=ok"},
      {DataFrame("a\"b\n"), "data a\\\"b\\n crc=ok", "data a\"b\n crc=ok"},
      {"\r\n" + data.substr(0, 4), "2 bytes not a frame; data frame cut after 4 bytes",
       "2 bytes not a frame; data frame cut after 4 bytes"},
      {"", "", ""},
  };
  for (const Row& row : rows) log->Received(LinkSide::Client, kTerminal, row.block);
  log.reset();

  const auto lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The text around the field pins its place: a blank before it and text= right after the
    // closing quote.
    EXPECT_NE(lines[i].find(" frames=\"" + rows[i].raw + "\" text=\""), std::string::npos)
        << lines[i];
    const auto line = ParseLogLine(lines[i]);
    ASSERT_TRUE(line) << lines[i];
    EXPECT_TRUE(line->has_frames);
    EXPECT_EQ(line->frames, rows[i].unescaped);
    EXPECT_EQ(FromHexDigits(FieldOf(*line, "hex").value_or("")), rows[i].block);
  }
}

// Bytes meant to end the line and start a forged one, or to close the quotes and add fields.
TEST_F(TrafficLogTest, NoReceivedBytesBreakALineOrForgeAField) {
  const std::string path = PathOf("forge.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  std::vector<std::string> blocks = {
      "x\" status=failed why=\"forged\n2024-01-01T00:00:00.000000Z client 1.2.3.4:5 connect",
      "a\rb\tc\\\"\x7F\x1B[2J",
      "\xFF\xFE\x80\xC2\x85\xE2\x80\xA8 invalid code page 949",
  };
  std::mt19937 random(99);
  // A third of the bytes, on average, come from the seven characters that give a line its
  // structure; % 7 leaves out the literal's closing zero. The seed is fixed, so the same blocks
  // come every time.
  for (int i = 0; i < 300; ++i) {
    std::string block(random() % 80, '\0');
    for (char& c : block)
      c = static_cast<char>(random() % 3 == 0 ? "\n\r\"\\ =:"[random() % 7] : random());
    blocks.push_back(block);
  }
  for (const std::string& block : blocks) log->Received(LinkSide::Client, kTerminal, block);
  log.reset();

  const auto lines = LinesOf(ReadFile(path));
  // A line feed let through would make more lines than blocks.
  ASSERT_EQ(lines.size(), blocks.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = ParseLogLine(lines[i]);
    ASSERT_TRUE(line) << lines[i];
    EXPECT_EQ(line->event, "recv");
    EXPECT_EQ(line->address, "192.168.0.10");
    ASSERT_EQ(line->fields.size(), 2u) << lines[i];  // n= and hex= only
    EXPECT_TRUE(line->has_frames) << lines[i];
    EXPECT_EQ(FromHexDigits(FieldOf(*line, "hex").value_or("")), blocks[i]);
    EXPECT_EQ(line->quoted_key, "text");
    // The expected text is cut at the first zero byte, then turned from code page 949 into UTF-8.
    // Without a zero byte find gives npos and substr takes the whole block.
    EXPECT_EQ(line->quoted, Cp949ToUtf8(blocks[i].substr(0, blocks[i].find('\0')))) << lines[i];
  }
}

TEST_F(TrafficLogTest, AnAddressWithBlanksOrQuotesStaysOneField) {
  const std::string path = PathOf("address.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  // The address stands without quotes on the line, so a plain blank in it would end the field and
  // shift what follows. The same characters in why= are held by its quotes.
  log->Error(LinkSide::Client, {"1.2.3.4 x\"y", 5000}, "'1.2.3.4 x\"y' is not an address");
  log.reset();
  const auto lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  const auto line = ParseLogLine(lines[0]);
  ASSERT_TRUE(line) << lines[0];
  EXPECT_EQ(line->address, "1.2.3.4 x\"y");
  EXPECT_EQ(line->port, "5000");
  EXPECT_EQ(line->event, "error");
  EXPECT_EQ(line->quoted, "'1.2.3.4 x\"y' is not an address");
}

TEST_F(TrafficLogTest, AnExistingFileIsAppendedToNeverTruncated) {
  const std::string path = PathOf("kept.log");
  { std::ofstream(path) << "a line from before\n"; }
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  log->Connected(LinkSide::Client, kTerminal);
  log.reset();
  auto again = OpenLog(path);
  ASSERT_TRUE(again);
  again->Disconnected(LinkSide::Client, kTerminal);
  again.reset();

  const auto lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a line from before");
  EXPECT_TRUE(lines[1].ends_with(" connect"));
  EXPECT_TRUE(lines[2].ends_with(" disconnect"));
}

TEST_F(TrafficLogTest, LinesWaitInTheBufferAndTheTimerWritesThem) {
  const std::string path = PathOf("timer.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  log->Connected(LinkSide::Client, kTerminal);
  log->Received(LinkSide::Client, kTerminal, kAck100);
  // Nothing has turned the event loop yet, and the fake clock has not moved, so both lines are
  // still in memory.
  EXPECT_EQ(ReadFile(path), "") << "written per line";

  // The fake clock still stands, so the timer is what writes.
  EXPECT_TRUE(WaitUntil([&] { return LinesOf(ReadFile(path)).size() == 2; }, 3000));
  EXPECT_TRUE(log->Logging());
  EXPECT_TRUE(reported.empty());
}

// Polls the file without handling events, so no timer can run meanwhile.
bool FileReaches(const std::string& path, std::size_t lines, int timeout_ms = 3000) {
  // Looks before it sleeps, then about once a millisecond. A line can arrive after the logging
  // call has returned, so one look would not do.
  for (int i = 0; i < timeout_ms; ++i) {
    if (LinesOf(ReadFile(path)).size() >= lines) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The event loop is held (paced sends): the timer cannot run, so the next line logged after
// the interval sends everything to the file.
TEST_F(TrafficLogTest, ALineLoggedAfterTheIntervalWritesOutWhenTheLoopIsHeld) {
  const std::string path = PathOf("held.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  log->Connected(LinkSide::Client, kTerminal);
  // One millisecond short of the interval: this second line must not write out yet. The step below
  // completes the interval, and the third line then takes the two waiting ones with it.
  clock.Advance(TrafficLog::kFlushInterval - 1ms);
  log->Received(LinkSide::Client, kTerminal, kAck100);
  EXPECT_FALSE(FileReaches(path, 1, 50)) << "written before the interval";
  clock.Advance(1ms);
  log->Received(LinkSide::Client, kTerminal, kAck100);
  EXPECT_TRUE(FileReaches(path, 3));
}

TEST_F(TrafficLogTest, DestroyingTheLogWritesWhatIsBuffered) {
  const std::string path = PathOf("exit.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  for (int i = 0; i < 1000; ++i) log->Received(LinkSide::Server, {"10.0.0.5", 40112}, kAck100);
  // No event is handled and the clock stands still, so what is left in memory depends on the
  // destructor, which must have written it by the time it returns.
  log.reset();
  EXPECT_EQ(LinesOf(ReadFile(path)).size(), 1000u);
}

TEST_F(TrafficLogTest, ABlockLargerThanTheBufferIsOneWholeLine) {
  const std::string path = PathOf("large.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  std::string block;
  while (block.size() < 3 * TrafficLog::kBatchBytes) block += kAck100;
  log->Connected(LinkSide::Server, {"10.0.0.5", 40112});
  // The line is at least nine batches long: the hex doubles a block of three or more, and the text
  // field repeats it. The short lines around it show that order is kept.
  log->Received(LinkSide::Server, {"10.0.0.5", 40112}, block);
  log->Disconnected(LinkSide::Server, {"10.0.0.5", 40112});
  log.reset();

  const auto lines = LinesOf(ReadFile(path));
  ASSERT_EQ(lines.size(), 3u);
  const auto line = ParseLogLine(lines[1]);
  ASSERT_TRUE(line);
  EXPECT_EQ(FromHexDigits(FieldOf(*line, "hex").value_or("")), block);
  EXPECT_EQ(line->quoted, block);
  EXPECT_TRUE(lines[2].ends_with(" disconnect"));
}

// A reader slower than the traffic (a pipe read in small sips): logging waits for it once the
// writer's blocks are all queued, and no line is lost.
TEST_F(TrafficLogTest, NothingIsDroppedWhenTheFileIsSlowerThanTheTraffic) {
  const std::string path = PathOf("slow.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer, which is the log opened further down in
  // this same thread.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The log opens the other end before the first read: a read with no writer yet is the end.
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  ::fcntl(reader, F_SETFL, 0);  // blocking reads from here on
  std::string received;
  std::thread sipping([&] {
    char sip[16384];
    while (true) {
      const ssize_t n = ::read(reader, sip, sizeof sip);
      // Zero comes once the log has closed its end and the pipe is empty, which ends the thread.
      if (n <= 0) break;
      received.append(sip, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(100us);
    }
  });

  // Each block is a batch of its own: more than may wait for the writer.
  const std::string block(TrafficLog::kBatchBytes, 'b');
  constexpr int kBlocks = TrafficLog::kBatchesInFlight + 4;
  for (int i = 0; i < kBlocks; ++i) log->Received(LinkSide::Client, kTerminal, block);
  // Must come before the join: the destructor writes the rest and closes the pipe, and the thread
  // ends on that. received is read after the join, when no other thread touches it.
  log.reset();
  sipping.join();
  ::close(reader);

  const auto lines = LinesOf(received);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBlocks));
  for (const std::string& text : lines) {
    const auto line = ParseLogLine(text);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->quoted, block);
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(TrafficLogTest, AFileThatCannotBeOpenedSaysWhy) {
  QString error;
  EXPECT_FALSE(TrafficLog::Open(dir.filePath("missing/traffic.log"), &error, clock));
  EXPECT_TRUE(error.contains("missing/traffic.log")) << error.toStdString();
  EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
  // A folder can be found but not opened for writing, so the reason differs; the second message
  // replaces the first in error.
  EXPECT_FALSE(TrafficLog::Open(dir.path(), &error, clock));
  EXPECT_TRUE(error.contains("Is a directory")) << error.toStdString();
}

TEST_F(TrafficLogTest, AFullDiskIsReportedOnceAndLoggingStops) {
  auto log = OpenLog("/dev/full");
  ASSERT_TRUE(log);
  log->Received(LinkSide::Client, kTerminal, kAck100);
  log->Flush();
  // Reported by the time Flush returns: no event has been handled in between.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0],
            "The traffic log /dev/full could not be written: No space left on device. "
            "Logging has stopped.");
  EXPECT_FALSE(log->Logging());

  for (int i = 0; i < 10; ++i) log->Received(LinkSide::Client, kTerminal, kAck100);
  log->Flush();
  SpinFor(2 * TrafficLog::kFlushInterval.count());
  EXPECT_EQ(reported.size(), 1u);
}

TEST_F(TrafficLogTest, AFullDiskFoundByTheTimerIsReportedOnce) {
  auto log = OpenLog("/dev/full");
  ASSERT_TRUE(log);
  log->Connected(LinkSide::Client, kTerminal);
  EXPECT_TRUE(WaitUntil([&] { return !reported.empty(); }, 3000));
  SpinFor(2 * TrafficLog::kFlushInterval.count());
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_FALSE(log->Logging());
}

TEST_F(TrafficLogTest, AFullDiskFoundWhileALargeBlockIsWrittenIsReportedOnce) {
  auto log = OpenLog("/dev/full");
  ASSERT_TRUE(log);
  // The handler runs a nested event loop that logs more, as a message box would.
  log->SetWriteErrorHandler([&](const QString& message) {
    // Takes the place of the handler from OpenLog. It logs, turns the loop and flushes while the
    // first report is still being handled; none of this may report again or call the handler from
    // within itself.
    reported.push_back(message.toStdString());
    log->Received(LinkSide::Client, kTerminal, kAck100);
    SpinFor(50);
    log->Flush();
  });
  // Longer than a batch on its own, so writing can begin inside Received, before the loop turns.
  const std::string block(2 * TrafficLog::kBatchBytes, 'x');
  log->Received(LinkSide::Client, kTerminal, block);
  EXPECT_TRUE(WaitUntil([&] { return !reported.empty(); }, 3000));
  SpinFor(2 * TrafficLog::kFlushInterval.count());
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_FALSE(log->Logging());
}

// The disk fills in the middle of a line: here a file size limit stops the write part way, as
// a full disk would. The box names the file; the next run (appending to the cut line) starts
// on a fresh line, so its lines read back whole.
TEST_F(TrafficLogTest, AWriteCutShortNamesTheFileAndTheNextRunStartsOnAFreshLine) {
  const std::string path = PathOf("cut.log");
  constexpr rlim_t kLimit = 1000;
  {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // A hard limit below 1000 bytes cannot be raised without privilege, so the test is skipped
    // there.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < kLimit) GTEST_SKIP();
    // Puts the limit back however the block is left, a failed ASSERT included. Declared before
    // log, it is destroyed after it, so the log's destructor still runs under the low limit; the
    // reading and the second run below do not.
    struct Restore {
      rlimit limit;
      ~Restore() { setrlimit(RLIMIT_FSIZE, &limit); }
    } restore{before};
    rlimit low = before;
    // Only the soft limit is lowered; a process may raise that again up to the hard one.
    low.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    auto log = OpenLog(path);
    ASSERT_TRUE(log);
    // 2000 bytes give 4000 hex digits, so the 1000-byte limit falls inside the hex field.
    log->Received(LinkSide::Client, kTerminal, std::string(2000, 'A'));
    log->Flush();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "The traffic log " + path +
                               " could not be written: File too large. Logging has stopped.");
  }
  const std::string cut = ReadFile(path);
  ASSERT_EQ(cut.size(), kLimit);
  ASSERT_NE(cut.back(), '\n');

  auto next = OpenLog(path);
  ASSERT_TRUE(next);
  next->Connected(LinkSide::Client, kTerminal);
  next->Received(LinkSide::Client, kTerminal, kAck100);
  next->Flush();
  const std::string text = ReadFile(path);
  ASSERT_EQ(text.substr(0, kLimit), cut);
  // What the second run added begins with the line feed that ends the cut line, so the split gives
  // an empty line and then the two events.
  const std::vector<std::string> lines = LinesOf(text.substr(kLimit));
  ASSERT_EQ(lines.size(), 3u) << text.substr(kLimit);
  EXPECT_EQ(lines[0], "");  // the end of the cut line
  for (const std::size_t i : {1u, 2u}) EXPECT_TRUE(ParseLogLine(lines[i])) << lines[i];
  EXPECT_TRUE(reported.size() == 1u);
}

TEST_F(TrafficLogTest, TheHandlerMayDestroyTheLog) {
  auto log = OpenLog("/dev/full");
  ASSERT_TRUE(log);
  int calls = 0;
  log->SetWriteErrorHandler([&](const QString&) {
    ++calls;
    // Destroys the log from inside its own report; nothing in the handler runs after this, and the
    // log must not touch itself once the handler returns.
    log.reset();
  });
  log->Connected(LinkSide::Client, kTerminal);
  EXPECT_TRUE(WaitUntil([&] { return log == nullptr; }, 3000));
  EXPECT_EQ(calls, 1);
}

TEST_F(TrafficLogTest, AFileRemovedWhileOpenIsNoError) {
  const std::string path = PathOf("removed.log");
  auto log = OpenLog(path);
  ASSERT_TRUE(log);
  log->Connected(LinkSide::Client, kTerminal);
  log->Flush();
  std::filesystem::remove(path);
  // On a POSIX system removing the name leaves the open file in place, so these writes succeed and
  // go to a file without a name.
  log->Received(LinkSide::Client, kTerminal, kAck100);
  log->Flush();
  EXPECT_TRUE(log->Logging());
  EXPECT_TRUE(reported.empty());
}

}  // namespace
