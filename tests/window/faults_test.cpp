// Fault rules on the real console against terminals played over loopback: what each action
// does to the bytes on the wire, which terminals a rule is for, that a seeded chance repeats,
// and what the traffic log and the capture show of it.
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <variant>

#include "console_fixture.h"
#include "frames/control_frame.h"
#include "platform/byte_text.h"
#include "support/control_frames.h"
#include "support/traffic_log_reader.h"
#include "support/tshark.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"

namespace {

using namespace std::chrono_literals;

const std::string kNak100 = Frame(kCodeNak, "100");
const std::string kDoorOpen100 = Frame(kCodeDoorOpen, "100");
const std::string kDoorClose100 = Frame(kCodeDoorClose, "100");

FaultRules RulesOf(std::initializer_list<std::string_view> texts, std::uint64_t seed = 1) {
  FaultRules rules(seed);
  for (const std::string_view text : texts) rules.Add(std::get<FaultRule>(ParseFaultRule(text)));
  return rules;
}

std::string WithCheckOffByOne(std::string frame) {
  frame[kCheckOffset] = static_cast<char>(frame[kCheckOffset] ^ 1);
  return frame;
}

// The terminal's own end of a loopback connection, as the console sees it.
std::string EndpointOf(const PeerConnection& peer) {
  return peer.LocalEnd();
}

class FaultsOnTheClientLink : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    link = ConnectClient(terminal);
  }

  // The terminal sends a block carrying `number`, with the main terminal field set to `field`
  // (so an ACK names the block it answers); returns once the console has taken it in, its
  // replies queued.
  void Send(PeerConnection& from, const std::string& number, const char* field = "100") {
    SetField(form->m_term_id_edit, field);
    const int lines = form->Memo_HEX->Lines.Count();
    from.Send(Frame("xy", number));
    ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == lines + 1; }));
  }

  // Everything the client link's terminal reads: exactly `count` bytes, then nothing more
  // (a hand-sent marker, which no rule touches, comes right after them).
  std::string Replies(std::size_t count) { return ClientBytesBeforeMarker(link, count); }

  PeerListener terminal;
  PeerConnection link;
};

// A block the terminal sends: the number it carries, and the main terminal field meanwhile.
struct Block {
  const char* number;
  const char* field = "100";
};

struct Row {
  const char* name;
  std::vector<std::string_view> rules;
  bool doors;
  std::vector<Block> blocks;
  std::string wire;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class EachAction : public FaultsOnTheClientLink, public ::testing::WithParamInterface<Row> {};

TEST_P(EachAction, LeavesTheBytesItSays) {
  const Row& row = GetParam();
  form->SetFaultRules(RulesOf({}));
  for (const std::string_view rule : row.rules)
    form->Faults().Add(std::get<FaultRule>(ParseFaultRule(rule)));
  form->FaultRulesChanged();
  form->m_auto_do_flag->SetChecked(row.doors);
  form->m_auto_dc_flag->SetChecked(row.doors);
  for (const Block& block : row.blocks) Send(link, block.number, block.field);
  EXPECT_EQ(Replies(row.wire.size()), row.wire);
  EXPECT_TRUE(dialogs.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EachAction,
    ::testing::Values(
        Row{"no_rule", {}, true, {{"100"}}, kAck100 + kDoorOpen100 + kDoorClose100},
        // Every second reply is missing, the others are exact.
        Row{"drop_every_2",
            {"drop every 2"},
            false,
            {{"101", "101"}, {"102", "102"}, {"103", "103"}, {"104", "104"}, {"105", "105"}},
            Frame(kCodeAck, "101") + Frame(kCodeAck, "103") + Frame(kCodeAck, "105")},
        Row{"nak", {"nak"}, false, {{"100"}}, kNak100},
        Row{"bad_check", {"bad-check"}, false, {{"100"}}, WithCheckOffByOne(kAck100)},
        Row{"cut_4", {"cut 4"}, false, {{"100"}}, kAck100.substr(0, 4)},
        Row{"twice", {"twice"}, false, {{"100"}}, kAck100 + kAck100},
        // The ACK is untouched; the DC still follows the dropped DO.
        Row{"on_do_drop", {"on do drop"}, true, {{"100"}}, kAck100 + kDoorClose100},
        Row{"for_123", {"drop for 123"}, false, {{"123"}, {"100"}, {"122"}}, kAck100 + kNak100},
        // Every terminal here is 127.0.0.1: a rule for another address changes nothing.
        Row{"for_another_address", {"drop for 10.0.0.5"}, false, {{"100"}}, kAck100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultsOnTheClientLink, ADelayedReplyLeavesThatMuchLaterAndTheReplyBehindItAfterIt) {
  form->SetFaultRules(RulesOf({"delay 300ms for 123"}));
  auto watch = link.WatchArrivals(20);
  const auto sent = std::chrono::steady_clock::now();
  Send(link, "123");
  Send(link, "100");
  ASSERT_TRUE(WaitUntil([&] { return watch->Done(); }));
  const std::vector<PeerConnection::Arrival> arrivals = watch->Finish();
  std::string bytes;
  for (const auto& a : arrivals) bytes += a.bytes;
  ASSERT_EQ(bytes, kNak100 + kAck100);
  EXPECT_GE(arrivals.front().at - sent, 300ms);
}

// A minute's delay holds the queue: the replies behind it are refused, and the box says the
// operator's rule held them, not that frames came faster than the link paces them.
TEST_F(FaultsOnTheClientLink, WhenADelayRuleFillsTheQueueTheBoxNamesTheRule) {
  form->SetFaultRules(RulesOf({"delay 60s"}));
  Send(link, "100");
  Send(link, "100");
  ASSERT_TRUE(WaitUntil([&] {
    return std::any_of(dialogs.records().begin(), dialogs.records().end(),
                       [](const DialogRecord& r) { return r.kind == DialogKind::MessageBox; });
  }));
  EXPECT_EQ(dialogs.records().back().text,
            "The fault rule 'delay 60s' holds the client link's queue: frames that would wait "
            "more than 60 s are not sent (the traffic log lists each).");
}

TEST_F(FaultsOnTheClientLink, ARuleForOneTerminalLeavesTheOthersUntouched) {
  // Two terminals on the server link, answered over the client link; the rule names one by
  // its address and port.
  const int port = StartServer();
  PeerConnection a = PeerConnection::ConnectTo(port);
  PeerConnection b = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 2; }));
  form->SetFaultRules(RulesOf({}));
  form->Faults().Add(std::get<FaultRule>(ParseFaultRule("drop for " + EndpointOf(a))));
  Send(a, "101", "101");
  Send(b, "102", "102");
  Send(a, "103", "103");
  Send(b, "104", "104");
  EXPECT_EQ(Replies(20), Frame(kCodeAck, "102") + Frame(kCodeAck, "104"));
  EXPECT_EQ(form->Faults().Changed(0), 2u);
}

TEST_F(FaultsOnTheClientLink, AChanceWithASeedDropsTheSameRepliesInTwoRuns) {
  // The numbers of the blocks answered, of blocks 101 to 116 (each ACK names its block).
  const auto run = [&](std::uint64_t seed) {
    form->SetFaultRules(RulesOf({"drop chance 0.5"}, seed));
    for (int n = 101; n <= 116; ++n) {
      const std::string number = std::to_string(n);
      Send(link, number, number.c_str());
    }
    const std::size_t answered = 16 - form->Faults().Changed(0);
    const std::string bytes = Replies(answered * 10);
    std::vector<std::string> numbers;
    for (std::size_t at = 0; at + 10 <= bytes.size(); at += 10) {
      EXPECT_EQ(bytes.substr(at, 3),
                "\x02"
                "60");
      numbers.push_back(bytes.substr(at + kNumberOffset, kNumberSize));
    }
    EXPECT_EQ(numbers.size(), answered);
    return numbers;
  };
  const std::vector<std::string> first = run(5);
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), 16u);
  EXPECT_EQ(run(5), first);
}

// With a traffic log and a capture beside it.
class LoggedFaults : public FaultsOnTheClientLink {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QString error;
    log = TrafficLog::Open(dir.filePath("traffic.log"), &error);
    ASSERT_NE(log, nullptr) << error.toStdString();
    capture = TrafficCapture::Open(dir.filePath("traffic.pcapng"), "vorn-comm-test", &error);
    ASSERT_NE(capture, nullptr) << error.toStdString();
    FaultsOnTheClientLink::SetUp();
    form->SetTrafficLog(log.get());
    form->SetTrafficCapture(capture.get());
  }
  void TearDown() override {
    FaultsOnTheClientLink::TearDown();  // the window first: it holds the log and the capture
  }

  QTemporaryDir dir;
  std::unique_ptr<TrafficLog> log;
  std::unique_ptr<TrafficCapture> capture;
};

TEST_F(LoggedFaults, TheLogNamesTheRuleOfEachChangedOrDroppedFrameAndTheCaptureShowsWhatLeft) {
  // A tab inside a rule is a blank to the parser; the log writes it escaped.
  form->SetFaultRules(RulesOf({"on ack nak", "on do\tdrop", "on dc pause 5ms"}));
  form->m_auto_do_flag->SetChecked(true);
  form->m_auto_dc_flag->SetChecked(true);
  Send(link, "100");
  ASSERT_EQ(Replies(20), kNak100 + kDoorClose100);
  log->Flush();
  capture->Flush();

  // The marker Replies queues by hand may have ended, and been recorded, by now: it is no part
  // of what is checked.
  const std::string marker = BytesToHexText(Frame(kCodeDoorClose, "999"));
  std::vector<LogLine> sent;
  for (const LogLine& line : ReadLogFile(dir.filePath("traffic.log").toStdString()))
    if (line.event == "sent" && FieldOf(line, "hex") != marker) sent.push_back(line);
  ASSERT_EQ(sent.size(), 3u);
  const auto find = [&](const std::string& frame) -> const LogLine* {
    for (const LogLine& line : sent)
      if (FieldOf(line, "hex") == BytesToHexText(frame)) return &line;
    return nullptr;
  };
  const LogLine* nak = find(kNak100);
  const LogLine* door_open = find(kDoorOpen100);
  const LogLine* door_close = find(kDoorClose100);
  ASSERT_TRUE(nak && door_open && door_close);
  EXPECT_EQ(FieldOf(*nak, "status"), "ok");
  EXPECT_EQ(nak->fault, "on ack nak");
  EXPECT_EQ(FieldOf(*door_open, "status"), "dropped");
  EXPECT_EQ(FieldOf(*door_open, "n"), "10");
  EXPECT_EQ(FieldOf(*door_open, "unsent"), "10");
  EXPECT_FALSE(FieldOf(*door_open, "first"));
  EXPECT_EQ(door_open->fault, "on do\tdrop");
  EXPECT_EQ(door_open->quoted_key, "");
  EXPECT_EQ(door_close->fault, "on dc pause 5ms");
  EXPECT_EQ(door_close->link, "client");
  EXPECT_EQ(door_close->port, std::to_string(terminal.Port()));
  // Nine pauses of 5 ms or more between the DC's first and last byte.
  const auto micros = [](const std::string& t) {  // hh:mm:ss.uuuuuu of the time text
    return ((std::stoll(t.substr(11, 2)) * 60 + std::stoll(t.substr(14, 2))) * 60 +
            std::stoll(t.substr(17, 2))) *
               1000000 +
           std::stoll(t.substr(20, 6));
  };
  EXPECT_GE(micros(*FieldOf(*door_close, "last")) - micros(*FieldOf(*door_close, "first")), 45000);
  // The escaped text as it stands in the file.
  std::ifstream file(dir.filePath("traffic.log").toStdString());
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find(" status=dropped n=10 unsent=10 hex=" + BytesToHexText(kDoorOpen100) +
                      " fault=\"on do\\tdrop\"\n"),
            std::string::npos)
      << text;

  // The capture holds what left: the negative reply and the DC, no DO.
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  const TsharkResult read = RunTshark({"-r", dir.filePath("traffic.pcapng"), "-T", "fields", "-e",
                                       "tcp.srcport", "-e", "tcp.payload"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  std::string to_terminal;
  for (const auto& row : FieldRows(read.out)) {
    ASSERT_EQ(row.size(), 2u);
    if (row[0] != std::to_string(terminal.Port())) to_terminal += row[1];
  }
  std::string expected = BytesToHexText(kNak100 + kDoorClose100);
  for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string marker_lower = marker;
  for (char& c : marker_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (to_terminal.ends_with(marker_lower)) to_terminal.resize(to_terminal.size() - marker.size());
  EXPECT_EQ(to_terminal, expected);
}

}  // namespace
