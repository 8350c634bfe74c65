// The Wireshark dissector (wireshark/vorn.lua) read through tshark over captures the console's
// capture writer makes: what it shows for each kind of traffic, on the link's ports and on any
// other port by its heuristic; its fields and expert warnings; and its verdicts on the fuzz
// corpora against the C++ codecs and vorn-terminal's stream decoder, so the two cannot drift
// apart.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "support/capture_builder.h"
#include "support/control_frames.h"
#include "support/frame_verdicts.h"
#include "support/tshark.h"

namespace {

std::string WithCheck(std::string frame, char check) {
  frame[8] = check;
  return frame;
}

const std::string kNak100 = Frame("51", "100");
const std::string kData = DataFrame("011xFMY");

// A run of the dissector over the capture; fields of the packets the filter keeps.
std::vector<std::vector<std::string>> Dissect(const QString& path, const QString& filter,
                                              const QStringList& fields) {
  QStringList arguments = {"-X", DissectorScript(), "-r", path, "-Y", filter, "-T", "fields"};
  for (const QString& field : fields) arguments << "-e" << field;
  const TsharkResult result = RunTshark(arguments);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return FieldRows(result.out);
}

// The verdicts the dissector shows for every frame of a capture, by the port of the end that sent
// it, in the order the capture has them.
void CollectVerdictsShown(const QString& path, std::map<int, std::vector<std::string>>& shown) {
  const auto rows = Dissect(path, "vorn",
                            {"tcp.srcport", "vorn.kind", "vorn.length", "vorn.check_ok",
                             "vorn.crc_ok", "vorn.filler_ok"});
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    ASSERT_TRUE(
        AppendDissectorVerdicts(row[1], row[2], row[3], row[4], row[5], shown[std::stoi(row[0])]));
  }
}

struct Segment {
  bool from_console = false;
  bool paced = false;  // a byte a segment
  std::string bytes;
};

struct ShowRow {
  const char* name;
  std::vector<Segment> segments;
  // Info of each packet from the terminal or console that carries bytes, in order; a segment
  // that only starts a frame shows no frame.
  std::vector<std::string> info;
};

class DissectorShows : public ::testing::TestWithParam<std::tuple<ShowRow, int>> {};

TEST_P(DissectorShows, EachFrameInItsPacket) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  const auto& [row, port] = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath("capture.pcapng");
  CaptureBuilder capture(path);
  ASSERT_TRUE(capture.ok());
  const TrafficPeer terminal = capture.Connect(port);
  std::vector<std::string> expected = row.info;
  if (port != 30000) {
    // On another port the heuristic takes the conversation at its first frame.
    capture.FromTerminal(terminal, Frame("lo", "110"));
    expected.insert(expected.begin(), "lo 110 (check ok)");
  }
  for (const Segment& segment : row.segments) {
    if (segment.paced)
      capture.PacedFromConsole(terminal, segment.bytes);
    else if (segment.from_console)
      capture.FromConsole(terminal, segment.bytes);
    else
      capture.FromTerminal(terminal, segment.bytes);
  }
  capture.Close(terminal);
  capture.Finish();

  const auto rows = Dissect(path, "tcp.len > 0", {"vorn.kind", "_ws.col.Info"});
  std::vector<std::string> info;
  for (const auto& r : rows) info.push_back(r.size() == 2 && !r[0].empty() ? r[1] : "");
  EXPECT_EQ(info, expected);
}

const std::string kKorean =
    "\x01\xB0\xA1"
    "B478\x04";  // the syllable 가 in code page 949, its CRC text right

const std::string kStxRun(605, '\x02');

INSTANTIATE_TEST_SUITE_P(
    Traffic, DissectorShows,
    ::testing::Combine(
        ::testing::Values(ShowRow{"ControlFramesBothWays",
                                  {{false, false, kAck100}, {true, false, kNak100}},
                                  {"60 100 (check ok)", "51 100 (check ok)"}},
                          ShowRow{"PacedReply",
                                  {{true, true, kAck100}},
                                  {"", "", "", "", "", "", "", "", "", "60 100 (check ok)"}},
                          ShowRow{"WrongCheckCharacter",
                                  {{false, false, WithCheck(kAck100, 0x38)}},
                                  {"60 100 (check bad)"}},
                          ShowRow{"DataFrames",
                                  {{true, false, kData},
                                   {false, false, DataFrame("")},
                                   {false, false, kKorean},
                                   {false, false,
                                    "\x01"
                                    "011xFMY45F8\x04"}},
                                  {"data 011xFMY (CRC ok)", "data (CRC ok)", "data 가 (CRC ok)",
                                   "data 011xFMY (CRC bad)"}},
                          ShowRow{"SplitFrame",
                                  {{false, false, kAck100.substr(0, 4)},
                                   {false, false, kAck100.substr(4)}},
                                  {"", "60 100 (check ok)"}},
                          ShowRow{"DataFrameOverThreeSegments",
                                  {{false, false, kData.substr(0, 2)},
                                   {false, false, kData.substr(2, 5)},
                                   {false, false, kData.substr(7)}},
                                  {"", "", "data 011xFMY (CRC ok)"}},
                          ShowRow{"TwoFramesInOneSegment",
                                  {{false, false, kAck100 + kNak100}},
                                  {"60 100 (check ok), 51 100 (check ok)"}},
                          ShowRow{"GarbageBetweenFrames",
                                  {{false, false, kAck100 + "xyz" + kNak100 + "\x02\x02" + kData},
                                   {false, false, "\x03\x04"}},
                                  {"60 100 (check ok), not a frame (3 bytes), 51 100 (check ok), "
                                   "not a frame (2 bytes), data 011xFMY (CRC ok)",
                                   "not a frame (2 bytes)"}},
                          ShowRow{"FrameAfterAStartThatStartsNothing",
                                  {{false, false, std::string("\x02") + "60" + kAck100}},
                                  {"not a frame (3 bytes), 60 100 (check ok)"}},
                          // More STX bytes than Wireshark's tree may nest PDUs, across a
                          // segment boundary: one run, and the frames after it.
                          ShowRow{"StxRunAcrossSegments",
                                  {{false, false, kAck100 + kStxRun.substr(0, 5)},
                                   {false, false, kStxRun.substr(5) + kAck100 + kNak100 + kData}},
                                  {"60 100 (check ok)",
                                   "not a frame (605 bytes), 60 100 (check ok), 51 100 (check ok), "
                                   "data 011xFMY (CRC ok)"}},
                          // A start that waits across a segment, then one that waits for the
                          // next: the second waits from its own start.
                          ShowRow{"StartsWaitingInTurn",
                                  {{false, false, kStxRun.substr(0, 3)},
                                   {false, false, "12345678" + kData.substr(0, 3)},
                                   {false, false, kData.substr(3, 3)},
                                   {false, false, kData.substr(6)}},
                                  {"", "not a frame (11 bytes)", "", "data 011xFMY (CRC ok)"}}),
        ::testing::Values(30000, 5000, 40123)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_Port" +
             std::to_string(std::get<1>(info.param));
    });

// The Info column of every packet as plain tshark prints it: without -V, -O, -Y or -T fields
// no protocol tree is built, as in Wireshark's packet list.
std::vector<std::string> InfoWithoutATree(const QString& path) {
  const TsharkResult result =
      RunTshark({"-X", DissectorScript(), "-r", path, "-o", "gui.column.format:\"Info\",\"%i\""});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::vector<std::string> info;
  for (const auto& row : FieldRows(result.out)) info.push_back(row.at(0));
  return info;
}

TEST(DissectorTest, TheInfoColumnIsTheSameWithoutATree) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  QTemporaryDir dir;
  const QString path = dir.filePath("capture.pcapng");
  CaptureBuilder capture(path);
  const TrafficPeer terminal = capture.Connect(30000);
  // A data frame with a payload, and a frame after it in the same segment.
  capture.FromTerminal(terminal, kData + kAck100);
  // Korean, control bytes, bytes that are not code page 949, a long payload (longer than a
  // tree item's label).
  capture.FromTerminal(terminal, DataFrame("\xB0\xA1 ok\x07\x7F\xFF\x81z"));
  std::string long_korean;
  for (int i = 0; i < 200; ++i) long_korean += "\xB0\xA1";
  capture.FromTerminal(terminal, DataFrame(long_korean) + kNak100);
  // A data frame over two segments, with bytes that are not a frame after it.
  capture.FromTerminal(terminal, kData.substr(0, 5));
  capture.FromTerminal(terminal, kData.substr(5) + "xy");
  capture.Finish();

  std::string korean_text;
  for (int i = 0; i < 200; ++i) korean_text += "가";
  // The Info of the packets that carry bytes (after the handshake); the segment that only
  // begins a frame shows TCP's.
  const std::vector<std::string> expected = {
      "data 011xFMY (CRC ok), 60 100 (check ok)",
      "data 가 ok\\x07\\x7F\\xFF\\x81z (CRC ok)",
      "data " + korean_text + " (CRC ok), 51 100 (check ok)",
      "TCP",
      "data 011xFMY (CRC ok), not a frame (2 bytes)",
  };
  const std::vector<std::string> without_tree = InfoWithoutATree(path);
  ASSERT_GE(without_tree.size(), expected.size());
  const std::size_t first = without_tree.size() - expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != "TCP") {
      EXPECT_EQ(without_tree[first + i], expected[i]) << "segment " << i + 1;
    }
  }

  const auto rows = Dissect(path, "tcp", {"vorn.kind", "_ws.col.Info"});
  std::vector<std::string> with_tree;
  for (const auto& row : rows) with_tree.push_back(row.size() == 2 ? row[1] : "");
  EXPECT_EQ(with_tree, without_tree);
}

TEST(DissectorTest, FieldsAndWarningsUnderTheirFilterNames) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  QTemporaryDir dir;
  const QString path = dir.filePath("capture.pcapng");
  CaptureBuilder capture(path);
  const TrafficPeer terminal = capture.Connect(30000);
  capture.FromTerminal(terminal, kAck100);
  capture.FromTerminal(terminal, WithCheck(Frame("DO", "-06"), 0x41));
  capture.FromTerminal(terminal,
                       "\x01"
                       "011xFMY45F8\x04");
  capture.FromTerminal(terminal, "junk");
  std::string filler = kAck100;  // "01" where "00" belongs, its check character right
  filler[7] = '1';
  MakeCheckChar(reinterpret_cast<unsigned char*>(filler.data()) + 1, 7);
  filler[9] = '\x03';
  capture.FromTerminal(terminal, filler);
  capture.FromConsole(terminal, kData);
  capture.Finish();

  const auto rows =
      Dissect(path, "vorn",
              {"vorn.kind", "vorn.code", "vorn.terminal", "vorn.check", "vorn.check_ok",
               "vorn.payload", "vorn.crc", "vorn.crc_ok", "vorn.other", "vorn.length"});
  const std::vector<std::vector<std::string>> expected = {
      {"control", "60", "100", "0x37", "1", "", "", "", "", "10"},
      {"control", "DO", "-06", "0x41", "0", "", "", "", "", "10"},
      {"data", "", "", "", "", "011xFMY", "45F8", "0", "", "13"},
      {"other", "", "", "", "", "", "", "", "6a756e6b", "4"},
      {"control", "60", "100", "0x36", "1", "", "", "", "", "10"},
      {"data", "", "", "", "", "011xFMY", "45F9", "1", "", "13"},
  };
  EXPECT_EQ(rows, expected);

  // A warning on each wrong check character or CRC and on bytes that are not a frame, and on
  // nothing else.
  const auto warned =
      Dissect(path, "vorn.check_bad || vorn.crc_bad || vorn.not_a_frame || vorn.filler_bad",
              {"vorn.kind", "_ws.expert.message"});
  ASSERT_EQ(warned.size(), 4u);
  EXPECT_EQ(warned[0][1], "Wrong check character 0x41: the XOR rule gives 0x40");
  EXPECT_EQ(warned[1][1], "Wrong CRC text 45F8: the payload's CRC-16/ARC gives 45F9");
  EXPECT_EQ(warned[2][1], "Bytes that are not a frame");
  EXPECT_EQ(warned[3][1], "The \"00\" field is 01");
  EXPECT_EQ(Dissect(path, "vorn.filler_ok == 0", {"vorn.filler"}),
            std::vector<std::vector<std::string>>{{"01"}});
  EXPECT_EQ(Dissect(path, "vorn.check_ok == 1 && vorn.check_bad", {"frame.number"}).size(), 0u);
}

TEST(DissectorTest, TheHeuristicLeavesOtherProtocolsAlone) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  QTemporaryDir dir;
  const QString path = dir.filePath("capture.pcapng");
  CaptureBuilder capture(path);
  const TrafficPeer other = capture.Connect(40123);
  capture.FromTerminal(other, "GET / HTTP/1.0\r\n\r\n");
  capture.FromTerminal(other, std::string("\x02\x01\x00\x00\x00\x00\x00\x00\x00\x03", 10));
  capture.FromTerminal(other,
                       "\x01"
                       "hello\x04");                 // no CRC text before EOT
  capture.FromConsole(other, kAck100.substr(0, 1));  // a lone STX
  capture.Finish();
  EXPECT_EQ(Dissect(path, "vorn", {"frame.number"}).size(), 0u);
}

// Floods of SOH bytes, each a terminal's stream: 20 segments of 65,000 bytes, and 4,800 of
// 1,460 (7 MB), each ended by a segment "abc", a CRC text and an EOT. Every SOH that has a whole
// window after it is a byte that is not a frame; the data frame the EOT ends begins 65,536
// bytes before it, among the SOH bytes of earlier segments, and is shown whole in the packet
// with its EOT. Each packet shows what the parser places when that segment comes.
//
// The bound is the size alone, with no clock in the test: a search for the EOT that starts
// again at each SOH took 91 s on the first flood, and holding the waiting bytes in a PDU of
// Wireshark's TCP reassembly (which grows from the segment it began in) took 90 s of CPU on the
// second (quadratic in the segments); reading each segment's bytes once takes about as long as
// a capture of zero bytes (a second or two). RunTshark gives up after a minute and CTest after
// two, so a quadratic dissector fails here, and a linear one passes with room even on a loaded
// machine.
TEST(DissectorTest, AnSohFloodTakesLinearTime) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  QTemporaryDir dir;
  const QString path = dir.filePath("flood.pcapng");
  CaptureBuilder capture(path);
  const std::string end = DataFrame("abc").substr(1);  // "abc", its CRC text, EOT
  std::map<int, std::vector<std::string>> pieces_of_port;
  for (const auto& [size, count] : {std::pair<std::size_t, int>{65000, 20}, {1460, 4800}}) {
    const TrafficPeer terminal = capture.Connect(30000);
    const std::string segment(size, '\x01');
    auto& pieces = pieces_of_port[terminal.port];
    for (int i = 0; i < count; ++i) {
      capture.FromTerminal(terminal, segment);
      pieces.push_back(segment);
    }
    capture.FromTerminal(terminal, end);
    pieces.push_back(end);
    capture.Close(terminal);
  }
  capture.Finish();

  std::map<int, std::vector<std::string>> shown;
  ASSERT_NO_FATAL_FAILURE(CollectVerdictsShown(path, shown));
  for (const auto& [port, pieces] : pieces_of_port) {
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    const std::vector<std::string> verdicts = ParserVerdicts(views);
    ASSERT_FALSE(verdicts.empty());
    EXPECT_EQ(verdicts.back(), "data " + std::to_string(kDataFrameWindow + 1) + " bad");
    EXPECT_EQ(shown[port], verdicts) << "the terminal on port " << port;
  }
}

// A classic pcap file of raw IPv4 packets: a SYN from the terminal (10.0.0.5:40001) to the
// console's port 30000, then one segment for each piece, at its offset in the stream (so a
// piece can repeat bytes already sent or leave a gap, as the console's own writer never does).
bool WriteSegments(const QString& path,
                   const std::vector<std::pair<std::uint32_t, std::string>>& pieces) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const auto le32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  const auto be = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  };
  std::string out;
  le32(out, 0xA1B2C3D4);
  le32(out, 2 | (4u << 16));  // version 2.4
  le32(out, 0);
  le32(out, 0);
  le32(out, 65535);
  le32(out, 101);  // raw IP
  constexpr std::uint32_t kFirstSeq = 1000;
  std::uint32_t usec = 0;
  const auto packet = [&](std::uint32_t seq, std::uint8_t flags, const std::string& bytes) {
    std::string ip;
    be(ip, 0x4500, 2);
    be(ip, static_cast<std::uint32_t>(40 + bytes.size()), 2);
    be(ip, 0, 4);
    be(ip, 0x4006, 2);  // TTL 64, TCP
    be(ip, 0, 2);
    be(ip, 0x0A000005, 4);
    be(ip, 0x0A000001, 4);
    be(ip, 40001, 2);
    be(ip, 30000, 2);
    be(ip, seq, 4);
    be(ip, 1, 4);
    be(ip, 0x5000 | flags, 2);
    be(ip, 65535, 2);
    be(ip, 0, 4);
    ip += bytes;
    le32(out, 0);
    le32(out, usec += 1000);
    le32(out, static_cast<std::uint32_t>(ip.size()));
    le32(out, static_cast<std::uint32_t>(ip.size()));
    out += ip;
  };
  packet(kFirstSeq, 0x02, {});
  for (const auto& [offset, bytes] : pieces) packet(kFirstSeq + 1 + offset, 0x18, bytes);
  return file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size());
}

// The stream is followed by its sequence numbers: a segment sent again shows nothing again, and
// after a gap (bytes lost before a segment) what waited for them is bytes that are not a frame,
// with the frames after it shown.
TEST(DissectorTest, SegmentsSentAgainOrLostFollowTheSequenceNumbers) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::string>> pieces;
    std::vector<std::string> shown;  // "kind length" of each item, packet after packet
  };
  const std::vector<Case> cases = {
      {"SentAgain", {{0, kAck100}, {0, kAck100}}, {"control 10"}},
      {"Gap", {{0, kAck100.substr(0, 4)}, {20, kAck100}}, {"other 4", "control 10"}},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    const QString path = dir.filePath(QString(c.name) + ".pcap");
    ASSERT_TRUE(WriteSegments(path, c.pieces));
    std::vector<std::string> shown;
    for (const auto& row : Dissect(path, "vorn", {"vorn.kind", "vorn.length"})) {
      ASSERT_EQ(row.size(), 2u);
      const auto kinds = SplitAt(row[0], ','), lengths = SplitAt(row[1], ',');
      ASSERT_EQ(kinds.size(), lengths.size());
      for (std::size_t i = 0; i < kinds.size(); ++i) shown.push_back(kinds[i] + " " + lengths[i]);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Every received block of the inbound corpus and every data frame of the data frame corpus
// (whole, with its CRC text spoiled, and cut short), each a terminal's whole stream on a
// connection of its own, sent in one segment and again in segments of three bytes: the
// dissector finds the frames the project's frame parser finds, with the same verdicts.
TEST(DissectorTest, VerdictsOnTheFuzzCorporaAreTheCodecs) {
  if (!TsharkInstalled()) GTEST_SKIP() << "tshark is not installed (tools/install-deps.sh)";
  std::vector<std::string> streams;
  const QDir inbound(SourceDir() + "/fuzz/corpus/inbound");
  for (const QString& name : inbound.entryList(QDir::Files, QDir::Name)) {
    const std::string input = ReadAll(inbound.filePath(name));
    if (input.size() > 9) streams.push_back(input.substr(9));  // past the settings and fields
  }
  const QDir payloads(SourceDir() + "/fuzz/corpus/data_frame");
  for (const QString& name : payloads.entryList(QDir::Files, QDir::Name)) {
    const std::string frame = DataFrame(ReadAll(payloads.filePath(name)));
    std::string spoiled = frame;
    spoiled[spoiled.size() - 2] = spoiled[spoiled.size() - 2] == '0' ? '1' : '0';
    streams.push_back(frame);
    streams.push_back(spoiled + kAck100);
    streams.push_back(frame.substr(0, frame.size() / 2) + kNak100 + frame);
  }
  ASSERT_GT(streams.size(), 20u);

  QTemporaryDir dir;
  const QString path = dir.filePath("corpora.pcapng");
  CaptureBuilder capture(path);
  // The terminal's port: its stream and the size of its pieces.
  std::map<int, std::pair<std::string, std::size_t>> stream_of_port;
  for (const std::string& stream : streams) {
    for (const std::size_t piece : {stream.size(), std::size_t{3}}) {
      const TrafficPeer terminal = capture.Connect(30000);
      stream_of_port[terminal.port] = {stream, piece};
      for (std::size_t at = 0; at < stream.size(); at += piece)
        capture.FromTerminal(terminal, std::string_view(stream).substr(at, piece));
      capture.Close(terminal);
    }
  }
  capture.Finish();

  std::map<int, std::vector<std::string>> shown;
  ASSERT_NO_FATAL_FAILURE(CollectVerdictsShown(path, shown));
  for (const auto& [port, stream] : stream_of_port) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < stream.first.size(); at += stream.second)
      pieces.push_back(std::string_view(stream.first).substr(at, stream.second));
    EXPECT_EQ(shown[port], ParserVerdicts(pieces))
        << "the terminal on port " << port << ", pieces of " << stream.second;
  }
}

}  // namespace
