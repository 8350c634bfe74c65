// The console core without a window: its links are real loopback sockets, its report is a
// recorder, and every wait is for a condition (bytes, an event), never for a time. Where a test
// must show that nothing was sent, it queues a marker frame by hand after the fact: the client
// link's queue keeps its order, so anything sent before the marker arrives ahead of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/console_core.h"
#include "frames/control_frame.h"
#include "platform/byte_text.h"
#include "platform/dialogs.h"
#include "platform/exception.h"
#include "support/control_frames.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"
#include "support/traffic_log_reader.h"
#include "traffic_log/traffic_log.h"

namespace {

// Everything the core reported, in order of kind.
class RecordedReport final : public ConsoleReport {
 public:
  struct Line {
    Memo memo;
    std::string text;
    std::string terminal;  // EndpointText of the peer, asked as a memo showing origins would
  };
  void BlockReceived(const Peer& peer, std::string_view block) override {
    blocks.emplace_back(block);
    block_terminals.push_back(EndpointText(peer()));
  }
  void ConsoleLine(Memo memo, const Peer& peer, std::string_view line) override {
    lines.push_back({memo, std::string(line), EndpointText(peer())});
  }
  void ClientConnected() override { ++client_connected; }
  void Failure(std::exception_ptr failure) override { failures.push_back(std::move(failure)); }
  void Alert(const std::string& text) override { alerts.push_back(text); }

  std::vector<std::string> blocks;
  std::vector<std::string> block_terminals;
  std::vector<Line> lines;
  int client_connected = 0;
  std::vector<std::exception_ptr> failures;
  std::vector<std::string> alerts;
};

// The door commands and replies the tests expect, built by the codec (its own tests check it
// against bytes written out).
const std::string kNak100 = Frame(kCodeNak, "100");
const std::string kAck110 = Frame(kCodeAck, "110");
const std::string kNak110 = Frame(kCodeNak, "110");
const std::string kOpen100 = Frame(kCodeDoorOpen, "100");
const std::string kClose100 = Frame(kCodeDoorClose, "100");
// What the tests send by hand after the fact: no automatic reply is this frame.
const std::string kMarker = Frame(kCodeDoorClose, "999");

std::int64_t fake_now_ms = 1'000'000;

class ConsoleCoreTest : public ::testing::Test {
 protected:
  ConsoleCoreTest() : core(report, [] { return fake_now_ms; }) {
    // The links' events, handed on as the window's handlers hand them.
    TClientSocket& client = core.Client();
    client.OnConnect = [this](TObject*, TCustomWinSocket* s) { core.ClientConnected(s); };
    client.OnDisconnect = [this](TObject*, TCustomWinSocket* s) { core.ClientDisconnected(s); };
    client.OnRead = [this](TObject*, TCustomWinSocket* s) {
      core.Received(s, LinkSide::Client, settings);
    };
    client.OnError = [this](TObject*, TCustomWinSocket*, TErrorEvent e, int& code) {
      core.ClientError(e, code);
    };
    TServerSocket& server = core.Server();
    server.OnClientConnect = [this](TObject*, TCustomWinSocket* s) {
      core.ServerClientConnected(s);
    };
    server.OnClientDisconnect = [this](TObject*, TCustomWinSocket* s) {
      core.ServerClientDisconnected(s);
    };
    server.OnClientRead = [this](TObject*, TCustomWinSocket* s) {
      core.Received(s, LinkSide::Server, settings);
    };
    server.OnClientError = [this](TObject*, TCustomWinSocket* s, TErrorEvent e, int& code) {
      core.ServerClientError(s, e, code);
    };
    settings.send_delay = "0";
  }

  // Connects the client link to the terminal the test plays.
  PeerConnection ConnectClient() {
    core.ConnectClient("127.0.0.1", std::to_string(terminal.Port()));
    PeerConnection link = terminal.Accept();
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(WaitUntil([&] { return report.client_connected == 1; }));
    return link;
  }

  // Sends the block and waits until the core has taken it: its replies are queued by then.
  void Deliver(PeerConnection& from, const std::string& block) {
    const std::size_t before = report.blocks.size();
    from.Send(block);
    ASSERT_TRUE(WaitUntil([&] { return report.blocks.size() > before; }));
  }

  // The bytes the client link sends from now until the marker, the marker left off; every
  // reply queued before this call is among them.
  std::string RepliesUpToMarker(PeerConnection& link, std::size_t expected) {
    ConsoleSettings marker;
    marker.main_terminal = "999";
    marker.send_delay = "0";
    core.SendControlFrame(kCodeDoorClose, Terminal::Main, marker, core.HandSent());
    const std::string got = link.ReadExactly(expected + kMarker.size());
    EXPECT_TRUE(got.ends_with(kMarker)) << "the marker did not come last";
    return got.substr(0, got.size() - std::min(got.size(), kMarker.size()));
  }

  DialogRecorder dialogs;
  RecordedReport report;
  ConsoleSettings settings;
  ConsoleCore core;
  PeerListener terminal;
};

struct ReplyRow {
  const char* name;
  LinkSide path;
  std::string block;
  ReplySettings replies;
  std::string expected;
};

void PrintTo(const ReplyRow& row, std::ostream* os) {
  *os << row.name;
}

class ReplyDecision : public ConsoleCoreTest, public ::testing::WithParamInterface<ReplyRow> {};

// The block comes in on the row's link; the replies always leave over the client link, and
// nothing else does.
TEST_P(ReplyDecision, RepliesAsTheRowSaysAndNothingElse) {
  const ReplyRow& row = GetParam();
  settings.replies = row.replies;
  PeerConnection link = ConnectClient();
  PeerConnection sender;
  if (row.path == LinkSide::Server) {
    core.StartServer(0);
    sender = PeerConnection::ConnectTo(core.Server().Socket()->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return core.Server().ActiveConnections() == 1; }));
  }
  Deliver(row.path == LinkSide::Server ? sender : link, row.block);
  EXPECT_EQ(RepliesUpToMarker(link, row.expected.size()), row.expected);
  EXPECT_EQ(report.blocks, std::vector<std::string>{row.block});
  EXPECT_TRUE(report.failures.empty());
  EXPECT_TRUE(dialogs.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyDecision,
    ::testing::Values(
        ReplyRow{"AckIsOnlyShown", LinkSide::Client, kAck100, {true, true, true}, ""},
        ReplyRow{
            "LoMatchingSub", LinkSide::Client, Frame("lo", "110"), {true, true, true}, kAck110},
        ReplyRow{
            "LcOtherNumber", LinkSide::Client, Frame("lc", "100"), {true, true, true}, kNak110},
        ReplyRow{"OtherMatchingMainThenDoors",
                 LinkSide::Client,
                 Frame("xy", "100"),
                 {true, true, true},
                 kAck100 + kOpen100 + kClose100},
        ReplyRow{"OtherWrongNumberNoDoors",
                 LinkSide::Client,
                 Frame("xy", "123"),
                 {true, false, false},
                 kNak100},
        ReplyRow{"NothingTicked", LinkSide::Client, Frame("xy", "100"), {false, false, false}, ""},
        ReplyRow{"ServerBlockAnsweredOverClientWithoutDoors",
                 LinkSide::Server,
                 Frame("xy", "100"),
                 {true, true, true},
                 kAck100},
        ReplyRow{"ServerBlockWithoutAutoAck",
                 LinkSide::Server,
                 Frame("xy", "100"),
                 {false, true, true},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal number that does not convert leaves the block on the connection (the failure is
// the handler's: its box); once the setting is mended, offering the input again shows and
// answers it.
TEST_F(ConsoleCoreTest, ABlockWaitsForATerminalNumberThatConverts) {
  PeerConnection link = ConnectClient();
  settings.main_terminal = "1x0";
  link.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
  EXPECT_TRUE(report.blocks.empty());
  settings.main_terminal = "100";
  core.OfferPendingInput();
  ASSERT_TRUE(WaitUntil([&] { return report.blocks.size() == 1; }));
  EXPECT_EQ(RepliesUpToMarker(link, kAck100.size()), kAck100);
}

// The memo lines of the links' events: the client's in the text memo, the server's in the hex
// memo, each naming its terminal; the per-terminal counters on the core's clock.
TEST_F(ConsoleCoreTest, LinkEventsGoToTheirMemoAndTheCounters) {
  PeerConnection link = ConnectClient();
  core.StartServer(0);
  PeerConnection other = PeerConnection::ConnectTo(core.Server().Socket()->LocalPort());
  ASSERT_TRUE(WaitUntil([&] { return report.lines.size() == 2; }));
  Deliver(other, "abc");
  other.Close();
  ASSERT_TRUE(WaitUntil([&] { return report.lines.size() == 3; }));

  ASSERT_EQ(report.lines.size(), 3u);
  EXPECT_EQ(report.lines[0].memo, ConsoleReport::Memo::Text);
  EXPECT_EQ(report.lines[0].text, "Connect to Server");
  EXPECT_EQ(report.lines[0].terminal, "127.0.0.1:" + std::to_string(terminal.Port()));
  EXPECT_EQ(report.lines[1].memo, ConsoleReport::Memo::Hex);
  EXPECT_TRUE(report.lines[1].text.starts_with("Connect Client from Local Address:127.0.0.1"));
  EXPECT_EQ(report.lines[2].memo, ConsoleReport::Memo::Hex);
  EXPECT_TRUE(report.lines[2].text.starts_with("DisConnect Client from Local Address:"));
  EXPECT_EQ(report.block_terminals, std::vector<std::string>{report.lines[1].terminal});

  std::vector<TerminalRow> rows;
  core.Links().ForEachRow([&](const TerminalRow& row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 2u);
  for (const TerminalRow& row : rows) {
    EXPECT_EQ(row.connected_ms, fake_now_ms);
    if (row.side == LinkSide::Server) {
      EXPECT_EQ(row.bytes_in, 3u);
      EXPECT_EQ(row.last_seen_ms, fake_now_ms);
      EXPECT_FALSE(row.IsOpen());
    } else {
      EXPECT_EQ(row.bytes_in, 0u);
      EXPECT_TRUE(row.IsOpen());
    }
  }
}

// A fault rule changes the automatic reply, never the hand-sent frame.
TEST_F(ConsoleCoreTest, FaultRulesChangeAutomaticRepliesOnly) {
  FaultRules rules;
  rules.Add(std::get<FaultRule>(ParseFaultRule("drop")));
  core.SetFaultRules(std::move(rules));
  PeerConnection link = ConnectClient();
  Deliver(link, Frame("xy", "100"));
  EXPECT_EQ(RepliesUpToMarker(link, 0), "");
  EXPECT_EQ(core.Faults().Changed(0), 1u);
}

// Every event of a link reaches the traffic log the core was given: the block, the reply
// that left and the door command a rule dropped, with the rule's text.
TEST_F(ConsoleCoreTest, TheTrafficLogHearsEveryEventOfTheLinks) {
  TempDir dir;
  QString error;
  const std::string path = dir.File("traffic.log");
  std::unique_ptr<TrafficLog> log = TrafficLog::Open(QString::fromStdString(path), &error);
  ASSERT_NE(log, nullptr) << error.toStdString();
  core.SetTrafficLog(log.get());
  FaultRules rules;
  rules.Add(std::get<FaultRule>(ParseFaultRule("on do drop")));
  core.SetFaultRules(std::move(rules));
  settings.replies = {true, true, false};
  PeerConnection link = ConnectClient();
  Deliver(link, Frame("xy", "100"));
  EXPECT_EQ(RepliesUpToMarker(link, kAck100.size()), kAck100);
  core.SetTrafficLog(nullptr);
  log->Flush();

  std::vector<std::string> events;
  for (const LogLine& line : ReadLogFile(path)) {
    if (FieldOf(line, "hex") == BytesToHexText(kMarker)) continue;  // it may have ended by now
    std::string event = line.link + " " + line.event;
    if (line.event == "sent")
      event += " " + FieldOf(line, "status").value_or("?") + " " + line.fault;
    events.push_back(event);
  }
  // The dropped frame is recorded as the rule drops it, when the block is handled; the ACK once
  // its last pause has passed.
  EXPECT_EQ(events,
            (std::vector<std::string>{"client connect", "client recv",
                                      "client sent dropped on do drop", "client sent ok "}));
}

// Frames that would wait past the queue's bound are refused; the operator hears of it once,
// while the queue stays busy.
TEST_F(ConsoleCoreTest, RefusedFramesAreReportedOnce) {
  settings.send_delay = "1000";  // ten seconds a frame
  PeerConnection link = ConnectClient();
  std::vector<PacedResult> results;
  const auto hand = [&] {
    core.SendControlFrame(kCodeAck, Terminal::Main, settings, core.HandSent(),
                          [&](const PacedOutcome& outcome) { results.push_back(outcome.result); });
  };
  const std::size_t frames = static_cast<std::size_t>(PacedQueue::kMaxWait.count()) / 10 + 3;
  for (std::size_t i = 0; i < frames; ++i) hand();
  ASSERT_EQ(report.alerts.size(), 1u);
  EXPECT_TRUE(report.alerts[0].starts_with("Frames come faster than the client link can pace"))
      << report.alerts[0];
  EXPECT_TRUE(std::find(results.begin(), results.end(), PacedResult::QueueFull) != results.end());

  // The link closes: none of what was queued is sent whole.
  core.DisconnectClient();
  ASSERT_TRUE(WaitUntil([&] { return results.size() == frames; }));
  EXPECT_TRUE(std::find(results.begin(), results.end(), PacedResult::Sent) == results.end());
  EXPECT_EQ(report.alerts.size(), 1u);
}

// A hand-sent frame without the terminal number it carries is not sent at all; a delay that
// does not convert fails before anything is queued.
TEST_F(ConsoleCoreTest, HandSentFramesNeedTheirSettings) {
  PeerConnection link = ConnectClient();
  ConsoleSettings empty = settings;
  empty.main_terminal.clear();
  EXPECT_FALSE(core.SendControlFrame(kCodeAck, Terminal::Main, empty, core.HandSent()));
  ConsoleSettings bad_delay = settings;
  bad_delay.send_delay = "soon";
  EXPECT_THROW(core.SendControlFrame(kCodeAck, Terminal::Main, bad_delay, core.HandSent()),
               EConvertError);
  EXPECT_EQ(RepliesUpToMarker(link, 0), "");
}

}  // namespace
