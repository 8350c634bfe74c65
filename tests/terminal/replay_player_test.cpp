// The replay's player over real loopback sockets: the test plays the console under test (its
// server takes the replayed terminals' connections, its client link connects to the player),
// and the file is an in-memory stream of events.
#include "terminal/replay_player.h"
#include "connections/os_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <QJsonDocument>
#include <QJsonObject>

#include "support/control_frames.h"
#include "support/hex_bytes.h"

namespace {

using namespace std::chrono_literals;
using replay::Event;
using replay::EventKind;
using Clock = std::chrono::steady_clock;

const std::string kNak100 = FromHex("02 35 31 31 30 30 30 30 35 03");
const std::string kBlock = FromHex("02 78 79 31 30 30 30 30 30 03");  // xy 100
const std::string kData = FromHex("01 30 31 31 78 46 4D 59 34 35 46 39 04");

// A file as a list of events, optionally failing where it ends.
class ListSource : public replay::Source {
 public:
  explicit ListSource(std::vector<Event> events, std::optional<std::string> failure = {},
                      std::vector<std::string> warnings = {})
      : events_(std::move(events)), failure_(std::move(failure)), warnings_(std::move(warnings)) {}
  std::optional<Event> Next() override {
    if (next_ == events_.size()) {
      ended_ = true;
      return std::nullopt;
    }
    return events_[next_++];
  }
  std::vector<std::string> TakeWarnings() override { return std::exchange(warnings_, {}); }
  std::optional<std::string> Failure() const override { return ended_ ? failure_ : std::nullopt; }
  replay::SourceCounts Counts() const override { return {next_, 0, 0, 0}; }

 private:
  std::vector<Event> events_;
  std::size_t next_ = 0;
  bool ended_ = false;
  std::optional<std::string> failure_;
  std::vector<std::string> warnings_;
};

Event Ev(std::int64_t ms, std::uint32_t conversation, replay::Link link, EventKind kind,
         replay::Side side = replay::Side::Terminal, std::string bytes = {}) {
  return Event{ms * 1000,
               conversation,
               link,
               kind,
               side,
               link == replay::Link::Server ? "10.0.0.9:4000" : "10.0.0.9:5000",
               std::move(bytes)};
}

// The captured console's frame as it was written: a byte a segment.
void ConsoleWrites(std::vector<Event>& events, std::int64_t ms, std::uint32_t conversation,
                   const std::string& frame) {
  for (char c : frame)
    events.push_back(Ev(ms, conversation, replay::Link::Client, EventKind::Data,
                        replay::Side::Console, std::string(1, c)));
}

// ---- The console under test, in plain blocking sockets ---------------------------------------

int ListenOnLoopback(int& port) {
  return OsListenOnLoopback(128, port, OsBlocking::Yes);
}

bool Ready(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
}

int AcceptWithin(int listener, std::chrono::milliseconds within) {
  if (!Ready(listener, within)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `count` bytes have come, the stream ends or `within` has passed.
std::string ReadBytes(int fd, std::size_t count, std::chrono::milliseconds within) {
  std::string got;
  const auto until = Clock::now() + within;
  char buffer[4096];
  while (got.size() < count && Clock::now() < until) {
    if (!Ready(fd, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())))
      break;
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

enum class Ending { Closed, Reset, Open };
// How the stream ends (after any bytes left in it), within the time given.
Ending EndOf(int fd, std::chrono::milliseconds within) {
  char buffer[4096];
  const auto until = Clock::now() + within;
  while (Clock::now() < until) {
    if (!Ready(fd, 50ms)) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return Ending::Closed;
    if (n < 0) return errno == ECONNRESET ? Ending::Reset : Ending::Open;
  }
  return Ending::Open;
}

// The player on a thread of its own, its output collected.
class PlayerThread {
 public:
  PlayerThread(Settings settings, replay::Source& source) : settings_(std::move(settings)) {
    thread_ = std::thread([this, &source] {
      result_ = RunReplay(settings_, source, [this](std::string_view text) {
        std::lock_guard lock(mutex_);
        output_ += text;
        changed_.notify_all();
        return true;
      });
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    });
  }
  ~PlayerThread() {
    if (thread_.joinable()) thread_.join();
  }
  // The port of its "listening" line.
  int ListeningPort() {
    const std::string line = WaitFor("listening");
    return std::stoi(line.substr(line.rfind(':') + 1));
  }
  // The line with the text, once printed (empty after ten seconds).
  std::string WaitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return output_.find(text) != std::string::npos || done_; });
    const std::size_t at = output_.find(text);
    if (at == std::string::npos) return {};
    const std::size_t start = output_.rfind('\n', at);
    return output_.substr(start == std::string::npos ? 0 : start + 1,
                          output_.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
  }
  const ReplayResult& Finish() {
    thread_.join();
    return result_;
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  Settings settings_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool done_ = false;
  ReplayResult result_;
};

Settings ReplaySettings(int server_port) {
  Settings s;
  s.connect = Endpoint{"127.0.0.1", server_port};
  s.listen = Endpoint{"127.0.0.1", 0};
  s.linger = 100ms;
  s.link_timeout = 5s;
  s.replay = "list";
  return s;
}

// A site of one terminal on the server link and a client link: a block at +20 ms answered
// by the captured console with "60 100" at +25 ms, then the terminal's reset at +100 ms; on
// the client link a data frame the operator sent by hand at +5 ms.
std::vector<Event> OneBlockSite(EventKind ending) {
  std::vector<Event> e;
  e.push_back(Ev(0, 1, replay::Link::Client, EventKind::Open));
  ConsoleWrites(e, 5, 1, kAck100);  // hand-sent: no block before it
  e.push_back(Ev(10, 2, replay::Link::Server, EventKind::Open));
  e.push_back(Ev(20, 2, replay::Link::Server, EventKind::Data, replay::Side::Terminal, kBlock));
  ConsoleWrites(e, 25, 1, kAck100);
  e.push_back(Ev(30, 2, replay::Link::Server, EventKind::Data, replay::Side::Console, kData));
  e.push_back(Ev(100, 2, replay::Link::Server, ending));
  return e;
}

struct AnswerRow {
  const char* name;
  std::string answer;  // what the console under test answers the block with; empty: nothing
  int exit_code;
  std::uint64_t matched, differences;
  const char* line;  // a line the output must hold
};

void PrintTo(const AnswerRow& row, std::ostream* os) {
  *os << row.name;
}

class ReplayAnswers : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(ReplayAnswers, AreComparedWithTheCapturedOnes) {
  const AnswerRow& row = GetParam();
  int server_port = 0;
  const int server = ListenOnLoopback(server_port);
  ListSource source(OneBlockSite(EventKind::Reset));
  PlayerThread player(ReplaySettings(server_port), source);

  // The console connects its client link; the replay's clock starts then (not before this).
  const int port = player.ListeningPort();
  const auto before_clock = Clock::now();
  const int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  const int terminal = AcceptWithin(server, 5s);
  ASSERT_GE(terminal, 0);
  EXPECT_EQ(ReadBytes(terminal, kBlock.size(), 5s), kBlock);
  if (!row.answer.empty()) {
    ASSERT_EQ(::write(client, row.answer.data(), row.answer.size()), 10);
  }
  // The terminal's reset, at its time: never before +100 ms on the replay's clock.
  EXPECT_EQ(EndOf(terminal, 5s), Ending::Reset);
  EXPECT_GE(Clock::now() - before_clock, 99ms);

  const ReplayResult& result = player.Finish();
  EXPECT_EQ(result.exit_code, row.exit_code) << player.Output();
  EXPECT_EQ(result.counts.answers_expected, 1u);
  EXPECT_EQ(result.counts.answers_matched, row.matched);
  EXPECT_EQ(result.counts.Differences(), row.differences);
  // The hand-sent "60" and the data frame on the server link.
  EXPECT_EQ(result.counts.not_compared, 2u);
  EXPECT_EQ(result.counts.blocks_written, 1u);
  EXPECT_EQ(result.counts.server_links, 1u);
  EXPECT_EQ(result.counts.client_links, 1u);
  EXPECT_EQ(result.lateness.Count(), 1u);
  EXPECT_NE(player.Output().find(row.line), std::string::npos) << player.Output();
  ::close(client);
  ::close(terminal);
  ::close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplayAnswers,
    ::testing::Values(
        AnswerRow{"AsCaptured", kAck100, 0, 1, 0,
                  "answers: 1 matched of 1 expected; 0 differences"},
        AnswerRow{"Refused", kNak100, 1, 0, 1,
                  "differ client 10.0.0.9:5000 answer 1 at +0.025s: expected 60 100 (02 36 30 31 "
                  "30 30 30 30 37 03), got 51 100 (02 35 31 31 30 30 30 30 35 03)"},
        AnswerRow{"NeverAnswered", "", 1, 0, 1,
                  "differ client 10.0.0.9:5000 answer 1 at +0.025s: expected 60 100 (02 36 30 31 "
                  "30 30 30 30 37 03), never came"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayPlayerTest, WithJsonEveryLineIsAnObjectOfItsType) {
  int server_port = 0;
  const int server = ListenOnLoopback(server_port);
  ListSource source(OneBlockSite(EventKind::Close));
  Settings s = ReplaySettings(server_port);
  s.format = OutputFormat::Json;
  PlayerThread player(s, source);
  const int client = ConnectTo(player.ListeningPort());
  ASSERT_GE(client, 0);
  const int terminal = AcceptWithin(server, 5s);
  ASSERT_GE(terminal, 0);
  EXPECT_EQ(ReadBytes(terminal, kBlock.size(), 5s), kBlock);
  ASSERT_EQ(::write(client, kNak100.data(), kNak100.size()), 10);
  EXPECT_EQ(EndOf(terminal, 5s), Ending::Closed);
  EXPECT_EQ(player.Finish().exit_code, 1);

  std::map<std::string, QJsonObject> by_type;
  for (const QByteArray& line : QByteArray::fromStdString(player.Output()).split('\n')) {
    if (line.isEmpty()) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    ASSERT_TRUE(doc.isObject()) << line.toStdString();
    by_type[doc.object().value("type").toString().toStdString()] = doc.object();
  }
  for (const char* type : {"link", "replay", "difference", "summary"})
    EXPECT_TRUE(by_type.contains(type)) << type << "\n" << player.Output();
  const QJsonObject& d = by_type["difference"];
  EXPECT_EQ(d.value("link").toString(), "client 10.0.0.9:5000");
  EXPECT_EQ(d.value("kind").toString(), "differs");
  EXPECT_EQ(d.value("answer").toInt(), 1);
  EXPECT_EQ(d.value("expected").toObject().value("text").toString(), "60 100");
  EXPECT_EQ(d.value("received").toObject().value("hex").toString(),
            "02 35 31 31 30 30 30 30 35 03");
  const QJsonObject& summary = by_type["summary"];
  EXPECT_EQ(summary.value("mode").toString(), "replay");
  EXPECT_EQ(summary.value("answers_expected").toInt(), 1);
  EXPECT_EQ(summary.value("answers_matched").toInt(), 0);
  EXPECT_EQ(summary.value("differences").toInt(), 1);
  EXPECT_EQ(summary.value("not_compared").toInt(), 2);
  EXPECT_EQ(summary.value("blocks_written").toInt(), 1);
  ::close(client);
  ::close(terminal);
  ::close(server);
}

TEST(ReplayPlayerTest, ACloseEndsTheConnectionInOrderAfterItsWrites) {
  int server_port = 0;
  const int server = ListenOnLoopback(server_port);
  // No client link: the clock starts at once. Speed 2: the close at +100 ms comes at +50 ms.
  std::vector<Event> e;
  e.push_back(Ev(0, 1, replay::Link::Server, EventKind::Open));
  for (int i = 0; i < 5; ++i)
    e.push_back(Ev(2 * i, 1, replay::Link::Server, EventKind::Data, replay::Side::Terminal,
                   std::string(1, static_cast<char>('a' + i))));
  e.push_back(Ev(100, 1, replay::Link::Server, EventKind::Close));
  ListSource source(std::move(e), std::nullopt, {"10.0.0.9:4000: a warning of the file"});
  Settings s = ReplaySettings(server_port);
  s.speed = Speed{2, false};
  const auto before_clock = Clock::now();
  PlayerThread player(s, source);
  const int terminal = AcceptWithin(server, 5s);
  ASSERT_GE(terminal, 0);
  EXPECT_EQ(ReadBytes(terminal, 5, 5s), "abcde");
  EXPECT_EQ(EndOf(terminal, 5s), Ending::Closed);
  EXPECT_GE(Clock::now() - before_clock, 49ms);  // never before +50 ms on the replay's clock
  const ReplayResult& result = player.Finish();
  EXPECT_EQ(result.exit_code, 0) << player.Output();
  EXPECT_EQ(result.counts.blocks_written, 5u);
  EXPECT_EQ(result.counts.answers_expected, 0u);
  EXPECT_NE(player.Output().find("clock started: the file has no client link"), std::string::npos);
  EXPECT_NE(player.Output().find("warning: 10.0.0.9:4000: a warning of the file"),
            std::string::npos);
  ::close(terminal);
  ::close(server);
}

TEST(ReplayPlayerTest, AConnectionTheConsoleRefusesEndsWithThree) {
  int port = 0;
  ::close(ListenOnLoopback(port));  // nothing listens there now
  std::vector<Event> e;
  e.push_back(Ev(0, 1, replay::Link::Server, EventKind::Open));
  e.push_back(Ev(1, 1, replay::Link::Server, EventKind::Data, replay::Side::Terminal, kBlock));
  ListSource source(std::move(e));
  PlayerThread player(ReplaySettings(port), source);
  const ReplayResult& result = player.Finish();
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.counts.links_failed, 1u);
  EXPECT_EQ(result.counts.writes_dropped, 1u);
  EXPECT_NE(
      player.Output().find("server 10.0.0.9:4000 failed to 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << player.Output();
}

TEST(ReplayPlayerTest, AFileThatCannotBeReadToItsEndEndsWithTwo) {
  int server_port = 0;
  const int server = ListenOnLoopback(server_port);
  std::vector<Event> e;
  e.push_back(Ev(0, 1, replay::Link::Server, EventKind::Open));
  ListSource source(std::move(e), "site.log:7: 'garbage' is not a line of the log");
  PlayerThread player(ReplaySettings(server_port), source);
  EXPECT_EQ(player.Finish().exit_code, 2);
  ::close(server);
}

// A generated file far larger than the read-ahead bound, against a console that stops
// reading: the player stops reading the file too, instead of holding it in memory.
class EndlessSource : public replay::Source {
 public:
  explicit EndlessSource(std::size_t chunk) : kChunk(chunk, 'x') {}
  std::optional<Event> Next() override {
    ++calls;
    if (calls == 1) return Ev(0, 1, replay::Link::Server, EventKind::Open);
    if (generated >= kTotal) return std::nullopt;
    generated += kChunk.size();
    return Ev(0, 1, replay::Link::Server, EventKind::Data, replay::Side::Terminal, kChunk);
  }
  std::vector<std::string> TakeWarnings() override { return {}; }
  std::optional<std::string> Failure() const override { return std::nullopt; }
  replay::SourceCounts Counts() const override { return {}; }

  static constexpr std::size_t kTotal = 256u << 20;
  const std::string kChunk;
  std::atomic<std::uint64_t> calls = 0, generated = 0;
};

// Blocks of 4 KiB and of 64 KiB: what is read ahead is bounded in bytes, not in events.
class ReadAhead : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReadAhead, AtFullSpeedTheFileIsReadOnlyAsFastAsTheConsoleReads) {
  int server_port = 0;
  const int server = ListenOnLoopback(server_port);
  EndlessSource source(GetParam());
  Settings s = ReplaySettings(server_port);
  s.speed = Speed{1, true};
  PlayerThread player(s, source);
  const int terminal = AcceptWithin(server, 5s);
  ASSERT_GE(terminal, 0);
  // The console reads nothing: wait until the player stops asking for more.
  std::uint64_t before = 0;
  do {
    before = source.calls;
    std::this_thread::sleep_for(300ms);
  } while (source.calls != before);
  // The player's bound, and what the system's socket buffers hold (a few megabytes).
  EXPECT_LT(source.generated.load(), 48u << 20);
  ::close(terminal);  // the console goes: the rest is dropped, and the run ends
  const ReplayResult& result = player.Finish();
  EXPECT_EQ(result.counts.server_links, 1u);
  EXPECT_GT(result.counts.writes_dropped, 0u);
  // At the start, looking for a client link: a few megabytes, whatever the blocks' size.
  EXPECT_LE(result.most_read_ahead * GetParam(), 5u << 20);
  ::close(server);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReadAhead, ::testing::Values(4096, 65536),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

}  // namespace
