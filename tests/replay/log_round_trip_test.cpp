// What the console writes, the replay reads back: every kind of record the traffic log can
// hold (every event, every status of a send, every optional field, fault rules' lines, text
// that must be escaped, a paced frame cut part way) is written as a line and read back to the
// same values; and the same traffic through the console's recorders plays the same events
// from its log and from its capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_files.h"
#include "log_record/log_record.h"
#include "recorded_site.h"
#include "replay/replay_source.h"
#include "support/fake_traffic_clock.h"
#include "support/temp_dir.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "traffic_log/traffic_log_format.h"
#include "traffic_log/traffic_recorders.h"

namespace {

using namespace std::chrono;
using namespace replay_test;
using Status = TrafficRecord::Status;
using Kind = TrafficRecord::Kind;

const system_clock::time_point kAt = sys_days{year{2024} / 3 / 1} + hours{9} + microseconds{250};

std::int64_t Micros(system_clock::time_point t) {
  return duration_cast<microseconds>(t.time_since_epoch()).count();
}

// One record's line, as the log's writer thread writes it.
std::string LineOf(const TrafficRecord& record) {
  std::string text;
  LogBuffer out(1 << 16, [&text](LogBlock& block) {
    text.append(block.data.get(), block.size);
    block.size = 0;
  });
  UtcTimeText time_text;
  AppendRecord(out, time_text, record);
  out.Drain();
  return text;
}

struct RecordRow {
  const char* name;
  TrafficRecord record;
  // What the line's quoted fields read back as (UTF-8), where the record's are not already.
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> frames = std::nullopt;
  std::optional<std::string> why = std::nullopt;  // unless the record's text is ASCII
};

void PrintTo(const RecordRow& row, std::ostream* os) {
  *os << row.name;
}

TrafficRecord Record(Kind kind, std::string bytes = {}, Status status = Status::Ok) {
  TrafficRecord r;
  r.kind = kind;
  r.link = LinkSide::Server;
  r.time = kAt;
  r.address = "10.0.0.5";
  r.port = 40001;
  r.bytes = std::move(bytes);
  r.status = status;
  if (status != Status::Ok) r.unsent = r.bytes.size();
  return r;
}

TrafficRecord With(TrafficRecord r, const std::function<void(TrafficRecord&)>& change) {
  change(r);
  return r;
}

// Text that only escapes keep on one line: a quote, a backslash, a tab, a line feed, a
// carriage return, a control byte and DEL; in UTF-8 (a fault rule's text) also a line
// separator, a bidirectional control and Hangul; in code page 949 (an error's text) Hangul,
// which the line holds as UTF-8.
const std::string kAwkwardAscii = "say \"no\" \\ tab\there\nnext\rline \x01\x7F";
const std::string kAwkward = kAwkwardAscii + " \xE2\x80\xA8 \xE2\x80\xAE \xED\x95\x9C";
const std::string kAwkwardCp949 = kAwkwardAscii + " \xC7\xD1";
const std::string kAwkwardCp949InUtf8 = kAwkwardAscii + " \xED\x95\x9C";

class RecordRoundTrip : public ::testing::TestWithParam<RecordRow> {};

TEST_P(RecordRoundTrip, ReadsBackAsWritten) {
  const TrafficRecord& r = GetParam().record;
  std::string text = LineOf(r);
  ASSERT_TRUE(text.ends_with('\n'));
  text.pop_back();
  ASSERT_EQ(text.find('\n'), std::string::npos);

  log_record::Line line;
  log_record::LineError error;
  ASSERT_TRUE(log_record::ParseLine(text, &line, &error))
      << error.reason << " at " << error.at << ": " << text;
  EXPECT_EQ(line.time_us, Micros(r.time));
  EXPECT_EQ(line.link,
            r.link == LinkSide::Client ? log_record::Link::Client : log_record::Link::Server);
  EXPECT_EQ(line.address, r.address);
  EXPECT_EQ(line.port, r.port);
  const bool bytes = r.kind == Kind::Received || r.kind == Kind::Sent;
  const bool sent = r.kind == Kind::Sent;
  EXPECT_EQ(line.bytes, bytes ? std::optional(r.bytes) : std::nullopt);
  EXPECT_EQ(line.n, bytes ? std::optional<std::uint64_t>(r.bytes.size()) : std::nullopt);
  EXPECT_EQ(line.status, sent ? std::optional(r.status) : std::nullopt);
  EXPECT_EQ(line.unsent,
            sent && r.status != Status::Ok ? std::optional<std::uint64_t>(r.unsent) : std::nullopt);
  const bool times = r.paced && (r.status == Status::Ok || r.status == Status::Cut);
  EXPECT_EQ(line.first_us, times ? std::optional(Micros(r.first_byte)) : std::nullopt);
  EXPECT_EQ(line.last_us, times ? std::optional(Micros(r.last_byte)) : std::nullopt);
  EXPECT_EQ(line.fault, r.fault.empty() ? std::nullopt : std::optional(r.fault));
  const bool why =
      r.kind == Kind::Error || (sent && (r.status == Status::Cut || r.status == Status::Failed));
  EXPECT_EQ(line.why, why ? std::optional(GetParam().why.value_or(r.text)) : std::nullopt);
  EXPECT_EQ(line.text, GetParam().text);
  EXPECT_EQ(line.frames, GetParam().frames);
}

TrafficRecord Paced(std::string frame, std::size_t sent, std::string why = {},
                    std::string fault = {}) {
  const Status status = sent == frame.size() ? Status::Ok
                        : sent == 0          ? Status::Failed
                                             : Status::Cut;
  TrafficRecord r = Record(Kind::Sent, std::move(frame), status);
  r.unsent = r.bytes.size() - sent;
  r.paced = true;
  r.first_byte = kAt - milliseconds(12) + microseconds(3);
  r.last_byte = kAt - microseconds(7);
  if (status != Status::Ok) r.text = std::move(why);
  r.fault = std::move(fault);
  return r;
}

const std::string kAck =
    "\x02"
    "60100007\x03";

INSTANTIATE_TEST_SUITE_P(
    EveryKind, RecordRoundTrip,
    ::testing::Values(
        RecordRow{"Connect", Record(Kind::Connect)},
        RecordRow{"DisconnectOfTheClientLink", With(Record(Kind::Disconnect),
                                                    [](TrafficRecord& r) {
                                                      r.link = LinkSide::Client;
                                                      r.port = 5000;
                                                    })},
        RecordRow{"ErrorWithoutATerminal", With(Record(Kind::Error),
                                                [](TrafficRecord& r) {
                                                  r.address.clear();
                                                  r.port = -1;
                                                  r.text = "could not listen";
                                                })},
        RecordRow{"AddressThatMustBeEscaped",
                  With(Record(Kind::Connect),
                       [](TrafficRecord& r) { r.address = "fe80::1%eth 0\"\\\xFF"; })},
        RecordRow{"ErrorWithAwkwardText",
                  With(Record(Kind::Error), [](TrafficRecord& r) { r.text = kAwkwardCp949; }),
                  std::nullopt, std::nullopt, kAwkwardCp949InUtf8},
        RecordRow{"Received", Record(Kind::Received, kAck), kAck, "60 100 check=ok"},
        RecordRow{"ReceivedTextUpToItsZeroByte",
                  Record(Kind::Received, std::string("\xC7\xD1\"q\"\x00rest", 9)),
                  "\xED\x95\x9C\"q\"", "9 bytes not a frame"},
        RecordRow{"ReceivedEmpty", Record(Kind::Received), "", ""},
        RecordRow{"SentInOnePiece", Record(Kind::Sent, "data\n")},
        RecordRow{"SentEmpty", Record(Kind::Sent)},
        RecordRow{"SendFailed", With(Record(Kind::Sent, "never", Status::Failed),
                                     [](TrafficRecord& r) { r.text = "not connected"; })},
        RecordRow{"PacedAllLeft", Paced(kAck, 10)},
        RecordRow{"PacedChangedByAFault", Paced(kAck, 10, {}, "on ack replace 51 for 10.0.0.5")},
        RecordRow{"PacedCutPartWay", Paced(kAck, 4, kAwkwardCp949), std::nullopt, std::nullopt,
                  kAwkwardCp949InUtf8},
        RecordRow{"PacedCutPartWayWithAFault", Paced(kAck, 6, "reset", "delay 60s")},
        RecordRow{"PacedNoByteLeft", Paced(kAck, 0, "Connection refused (111)")},
        RecordRow{"DroppedByAFault", With(Record(Kind::Sent, kAck, Status::Dropped),
                                          [](TrafficRecord& r) {
                                            r.paced = true;
                                            r.fault =
                                                "drop every 2 \"for\" \xED\x95\x9C\t" + kAwkward;
                                          })}),
    [](const auto& info) { return std::string(info.param.name); });

// The same traffic through the console's recorders into a log and a capture at once: every
// call a recorder takes, faults and a frame cut part way among them.
class SiteRoundTrip : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  static auto At(const TrafficPeer& peer) {
    return [peer] { return peer; };
  }
  void Step() { clock.Advance(milliseconds(250)); }
  static auto Why(std::string why) {
    return [why] { return why; };
  }

  // A paced frame's times: the bytes that left, 2 ms apart, ending now.
  PacedSendTimes Times(std::size_t sent) const {
    PacedSendTimes times;
    times.bytes_sent = sent;
    for (std::size_t i = 0; i < sent; ++i)
      times.byte_times.push_back(clock.steady - milliseconds(2 * (sent - i)));
    times.first_byte = sent == 0 ? clock.steady : times.byte_times.front();
    times.last_byte = sent == 0 ? clock.steady : times.byte_times.back();
    return times;
  }

  void Record(TrafficRecorders& site) {
    const TrafficPeer terminal{"10.0.0.5", 40001, "10.0.0.1", 30000};
    const TrafficPeer client{"10.0.0.9", 5000, "10.0.0.1", 50123};
    site.Connected(LinkSide::Server, At(terminal));
    Step();
    site.Received(LinkSide::Server, At(terminal), kAck);
    Step();
    site.Connected(LinkSide::Client, At(client));
    Step();
    site.PacedDropped(LinkSide::Client, At(client), kAck, "drop every 2 \"for\" " + kAwkward);
    Step();
    site.PacedSent(LinkSide::Client, At(client),
                   "\x02"
                   "51100007\x03",
                   Times(10), Why(""), "on ack replace 51");
    Step();
    site.PacedSent(LinkSide::Client, At(client), kAck, Times(4), Why(kAwkwardCp949), "delay 60s");
    Step();
    site.PacedSent(LinkSide::Client, At(client), kAck, Times(0), Why("Connection refused (111)"));
    site.SendFailed(LinkSide::Client, At(client), "never", "not connected");
    site.Sent(LinkSide::Client, At(client), "data\n");
    Step();
    site.Received(LinkSide::Client, At(client), std::string("\xC7\xD1\"q\"\x00rest", 10));
    Step();
    site.Error(LinkSide::Client, At(client), kAwkwardCp949 + " (104)", 104);
    site.Disconnected(LinkSide::Client, At(client));
    Step();
    site.Disconnected(LinkSide::Server, At(terminal));
  }

  FakeTrafficClock clock;

 private:
  TempDir dir_{"replay_round_trip_"};
};

// The events without their times, Data of one side run together: a capture holds a paced
// frame as a packet a byte, at each byte's time, where the log has one line.
std::vector<std::string> Joined(const std::vector<std::string>& events) {
  std::vector<std::string> joined;
  for (const std::string& event : events) {
    std::string timeless = event.substr(event.find(' ') + 1);
    const std::size_t quote = timeless.find('"');
    if (!joined.empty() && quote != std::string::npos) {
      std::string& last = joined.back();
      const std::size_t last_quote = last.find('"');
      if (last_quote != std::string::npos &&
          last.substr(0, last_quote) == timeless.substr(0, quote)) {
        last.pop_back();
        last += timeless.substr(quote + 1);
        continue;
      }
    }
    joined.push_back(timeless);
  }
  return joined;
}

TEST_F(SiteRoundTrip, TheLogAndTheCapturePlayTheEventsThatHappened) {
  const std::string log_path = File("traffic.log");
  const std::string capture_path = File("traffic.pcapng");
  RecordLogAndCapture(log_path, capture_path, clock, [&](TrafficRecorders& site) { Record(site); });
  if (HasFatalFailure()) return;
  const auto play = [](const std::string& path) {
    replay::Opened opened = replay::OpenSource(path, {});
    EXPECT_TRUE(opened.source) << opened.error;
    return opened.source ? PlayAll(*opened.source) : Played{};
  };
  const Played from_log = play(log_path);
  EXPECT_FALSE(from_log.failure) << *from_log.failure;
  EXPECT_THAT(from_log.warnings, ::testing::IsEmpty());
  EXPECT_EQ(from_log.events,
            (std::vector<std::string>{
                "+0.000000 #1 server open terminal 10.0.0.5:40001",
                "+0.250000 #1 server data terminal \"\\x0260100007\\x03\"",
                "+0.500000 #2 client open console 10.0.0.9:5000",
                "+1.000000 #2 client data console \"\\x0251100007\\x03\"",
                "+1.250000 #2 client data console \"\\x02601\"",
                "+1.500000 #2 client data console \"data\\n\"",
                "+1.750000 #2 client data terminal \"\\xC7\\xD1\\\"q\\\"\\x00rest\"",
                "+2.000000 #2 client reset terminal",
                "+2.250000 #1 server close terminal",
                "+2.250000 #1 server close console",
            }));
  const Played from_capture = play(capture_path);
  EXPECT_FALSE(from_capture.failure) << *from_capture.failure;
  EXPECT_THAT(from_capture.warnings, ::testing::IsEmpty());
  EXPECT_EQ(Joined(from_capture.events), Joined(from_log.events));
}

// A link's error says who reset it by its code, as the console's system gave it: the log and the
// capture of a console on Linux or on Windows play the reset on the same side wherever they are
// read.
TEST_F(SiteRoundTrip, AResetIsTheTerminalsByEitherSystemsCodeForIt) {
  struct Row {
    const char* why;
    int code;
    const char* side;
  };
  const Row rows[] = {
      {"Connection reset by peer (104)", 104, "terminal"},              // Linux: ECONNRESET
      {"Broken pipe (32)", 32, "terminal"},                             // Linux: EPIPE
      {"Connection reset by peer. (10054)", 10054, "terminal"},         // Windows: WSAECONNRESET
      {"Connection timed out (110)", 110, "console"},                   // Linux: ETIMEDOUT
      {"Connection timed out. (10060)", 10060, "console"},              // Windows: WSAETIMEDOUT
      {"Software caused connection abort. (10053)", 10053, "console"},  // Windows: our own abort
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string log_path = File(std::to_string(row.code) + ".log");
    const std::string capture_path = File(std::to_string(row.code) + ".pcapng");
    RecordLogAndCapture(log_path, capture_path, clock, [&](TrafficRecorders& site) {
      const TrafficPeer terminal{"10.0.0.5", 40001, "10.0.0.1", 30000};
      site.Connected(LinkSide::Server, At(terminal));
      Step();
      site.Error(LinkSide::Server, At(terminal), row.why, row.code);
      site.Disconnected(LinkSide::Server, At(terminal));
    });
    if (HasFatalFailure()) return;
    for (const std::string& path : {log_path, capture_path}) {
      replay::Opened opened = replay::OpenSource(path, {});
      ASSERT_TRUE(opened.source) << opened.error;
      const Played played = PlayAll(*opened.source);
      ASSERT_FALSE(played.events.empty());
      EXPECT_EQ(Joined(played.events).back(), std::string("#1 server reset ") + row.side) << path;
    }
  }
}

}  // namespace
