// Captures read into conversation events: every link layer a site's capture comes in, pcap and
// pcapng, IPv4 and IPv6, TCP put back in order (retransmissions, segments out of order,
// overlaps, a missing SYN, bytes the capture lost), closes and resets with their times and
// sides, and the files it refuses or plays only in part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capture_files.h"
#include "replay/replay_source.h"
#include "support/temp_dir.h"

namespace {

using namespace replay_test;
using ::testing::StartsWith;

// Builds small captures in memory, writes them to a temporary directory, opens them with
// replay::OpenSource and compares the text of the events, warnings, failure and counts that come
// out. Segments are listed with T and C in milliseconds, Packets wraps them in a link layer at
// absolute times, and CaptureFile or PcapngSection turns them into file bytes. PlayFile then opens
// the file and drains the source; the tests of refused files call OpenSource themselves to see its
// error. Expected times count from the capture's first packet, and conversations are numbered in
// the order they open. Most cases are rows of tables, one table for each parameterized fixture.
constexpr std::int64_t kStart = 1'700'000'000'000'000;  // the capture's first packet, in us

// A packet at ms milliseconds after the start, from the terminal or the console of one server
// conversation (terminal 10.0.0.9:4000, console 10.0.0.1:30000) unless addresses are given.
struct Ends {
  std::string terminal = "10.0.0.9";
  std::uint16_t terminal_port = 4000;
  std::string console = "10.0.0.1";
  // With default SourceOptions a conversation to this port is expected as a server one, while one
  // to port 80 is only counted in other_tcp. A new default here must agree with what those options
  // look for.
  std::uint16_t console_port = 30000;
};

// Time is kept relative to kStart so that a row's ms and its expected "+0.010000" can be compared
// by eye; Packets makes it absolute.
struct Timed {
  std::int64_t ms = 0;
  Segment segment;
};

// A segment sent by the terminal. Sequence numbers are absolute, and a SYN or a FIN takes one of
// them: after T(0, 1000, kSyn) the first payload byte is 1001. The ack stays 0 unless a row needs
// it, even when kAck is set.
Timed T(std::int64_t ms, std::uint32_t seq, std::uint8_t flags, std::string payload = {},
        std::uint32_t ack = 0, const Ends& e = {}) {
  // Filled by position in the order of Segment's fields, which is not the order of the parameters:
  // ack comes before flags here and last but one in the call.
  return {ms, {e.terminal, e.terminal_port, e.console, e.console_port, seq, ack, flags, payload}};
}
// The same for a segment sent by the console: only source and destination change places, so one
// Ends serves both directions of a conversation, whichever side connected.
Timed C(std::int64_t ms, std::uint32_t seq, std::uint8_t flags, std::string payload = {},
        std::uint32_t ack = 0, const Ends& e = {}) {
  return {ms, {e.console, e.console_port, e.terminal, e.terminal_port, seq, ack, flags, payload}};
}

// Packets keep the order of the list and are not sorted by time. The rows with a packet stamped
// years ahead depend on this, since there file order and time order differ.
std::vector<Packet> Packets(const std::vector<Timed>& timed, Framing framing = Framing::Raw,
                            bool hop_by_hop = false) {
  std::vector<Packet> packets;
  // Milliseconds become microseconds since the epoch: ms 10 gives 1'700'000'000'010'000. The wire
  // length stays 0, which stands for the full size, so no packet counts as cut short by the
  // capture.
  for (const Timed& t : timed)
    packets.push_back({kStart + t.ms * 1000, Framed(framing, IpPacket(t.segment, hop_by_hop))});
  return packets;
}

// Opens the file and plays it to its end. Tests that expect a refusal do not use it, because the
// source and the error of the opening are not kept apart in its result.
Played PlayFile(const std::string& path, const replay::SourceOptions& options = {}) {
  replay::Opened opened = replay::OpenSource(path, options);
  // A file that does not open gives a single event with the reason and leaves failure empty, so a
  // comparison of events is what shows it, with the reason in the test's output.
  if (!opened.source) return {{"open failed: " + opened.error}, {}, {}, {}};
  return PlayAll(*opened.source);
}

// A whole conversation with a datagram and a TCP packet of another port among it.
std::vector<Packet> Standard(Framing framing, const Ends& e, bool hop_by_hop) {
  // The sequence numbers fit together: "hello" takes 1001 to 1005, so the console acknowledges
  // 1006, and the terminal's FIN at 1006 is acknowledged with 1007. On the other side "ok" takes
  // 5001 and 5002, and the FIN at 5003 is acknowledged with 5004. No hole arises, so the tests can
  // expect no gaps.
  std::vector<Packet> packets = Packets(
      {
          T(0, 1000, kSyn, {}, 0, e),
          C(0, 5000, kSyn | kAck, {}, 1001, e),
          T(0, 1001, kAck, {}, 5001, e),
          T(10, 1001, kPsh | kAck, "hello", 5001, e),
          C(20, 5001, kPsh | kAck, "ok", 1006, e),
          T(30, 1006, kFin | kAck, {}, 5003, e),
          C(31, 5003, kFin | kAck, {}, 1007, e),
          T(32, 1007, kAck, {}, 5004, e),
      },
      framing, hop_by_hop);
  // The same hosts and terminal port with another console port, so that the port alone decides
  // that this packet is not the site's.
  Ends web = e;
  web.console_port = 80;
  // Goes in after the three handshake packets, at 5 ms. The datagram is then put in at the same
  // place and so lands before it, at 4 ms, which keeps the stamps rising: 0, 0, 0, 4, 5, 10 ms and
  // on.
  packets.insert(packets.begin() + 3,
                 {kStart + 5000, Framed(framing, IpPacket(T(5, 1, kAck, "GET", 1, web).segment))});
  // A datagram, in the link's own framing (raw IPv6 links carry only IPv6: a TCP packet there).
  if (framing != Framing::Ipv6)
    packets.insert(packets.begin() + 3, {kStart + 4000, Framed(framing, UdpPacket())});
  return packets;
}

// One link layer in one file format. The IP version is a field of its own because most framings
// carry either; only Ipv4 and Ipv6 fix it, and their rows must set ipv6 to match.
struct LinkRow {
  const char* name;
  Framing framing;
  Format format;
  bool ipv6;
  bool hop_by_hop = false;
};

class LinkLayers : public ::testing::TestWithParam<LinkRow> {};

TEST_P(LinkLayers, EveryLinkTypeGivesTheSameConversation) {
  // The events expected are the same for each row but for the terminal's address, so what differs
  // between rows is only how the packets are wrapped.
  const LinkRow& row = GetParam();
  Ends ends;
  if (row.ipv6) {
    ends.terminal = "2001:db8::9";
    ends.console = "2001:db8::1";
  }
  TempDir dir("replay_test_");
  // The name has no extension, whichever the format, so the reader has to tell pcap from pcapng by
  // the contents.
  const std::string path = dir.File("site");
  WriteFile(path, CaptureFile(row.format, LinkTypeOf(row.framing),
                              Standard(row.framing, ends, row.hop_by_hop)));
  const Played played = PlayFile(path);
  // An IPv6 address is bracketed in the open event, to keep its colons apart from the one before
  // the port.
  const std::string terminal = row.ipv6 ? "[2001:db8::9]:4000" : "10.0.0.9:4000";
  // Ten packets come down to five events: the SYN opens, the two payloads and the two FINs each
  // give one, and the console's SYN and the bare acknowledgements give none.
  EXPECT_EQ(played.events, (std::vector<std::string>{
                               "+0.000000 #1 server open terminal " + terminal,
                               "+0.010000 #1 server data terminal \"hello\"",
                               "+0.020000 #1 server data console \"ok\"",
                               "+0.030000 #1 server close terminal",
                               "+0.031000 #1 server close console",
                           }));
  EXPECT_TRUE(played.warnings.empty());
  EXPECT_FALSE(played.failure);
  // UdpPacket makes IPv4 only, so Standard leaves it out on a link type that carries nothing but
  // IPv6. IPv6 rows on other links still contain it, an IPv4 datagram among IPv6 packets.
  const bool datagram = row.framing != Framing::Ipv6;
  // Eight packets of the conversation and one to port 80 make 9; the datagram makes 10. Packets
  // that play nothing are counted as well.
  EXPECT_EQ(played.counts.packets, datagram ? 10u : 9u);
  EXPECT_EQ(played.counts.not_tcp, datagram ? 1u : 0u);
  EXPECT_EQ(played.counts.other_tcp, 1u);
  EXPECT_EQ(played.counts.gaps, 0u);
}

// Each Framing value has at least one row; a new one needs a row here. The row's name becomes part
// of the test's name, where GoogleTest takes only letters, digits and underscores, and it must
// differ from the other names of its table.
INSTANTIATE_TEST_SUITE_P(
    Captures, LinkLayers,
    ::testing::Values(LinkRow{"EthernetPcap", Framing::Ethernet, Format::Pcap, false},
                      LinkRow{"EthernetTwoVlanTagsPcapng", Framing::EthernetTwoVlans,
                              Format::Pcapng, false},
                      LinkRow{"EthernetIpv6HopByHop", Framing::Ethernet, Format::Pcap, true, true},
                      LinkRow{"LinuxCookedPcap", Framing::LinuxCooked, Format::Pcap, false},
                      LinkRow{"LinuxCookedIpv6Pcapng", Framing::LinuxCooked, Format::Pcapng, true},
                      LinkRow{"LinuxCooked2Pcapng", Framing::LinuxCooked2, Format::Pcapng, false},
                      LinkRow{"RawIpv4Pcapng", Framing::Raw, Format::Pcapng, false},
                      LinkRow{"RawIpv6Pcap", Framing::Raw, Format::Pcap, true},
                      LinkRow{"LinkTypeIpv4", Framing::Ipv4, Format::Pcap, false},
                      LinkRow{"LinkTypeIpv6", Framing::Ipv6, Format::Pcapng, true},
                      LinkRow{"NullIpv4", Framing::Null, Format::Pcap, false},
                      LinkRow{"NullIpv6", Framing::Null, Format::Pcapng, true},
                      LinkRow{"LoopIpv6", Framing::Loop, Format::Pcap, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- TCP put back in order ----------------------------------------------------------------

struct TcpRow {
  // Becomes the test's name, so it is written as one word without spaces.
  const char* name;
  // In file order, which is the order the reader meets them. Some rows put a later sequence number
  // first on purpose.
  std::vector<Timed> packets;
  std::vector<std::string> events;
  // Compared as a whole list, so an empty one means that no warning may come. One that begins with
  // the file's path is written here with "site.pcap" in its place.
  std::vector<std::string> warnings;
};

// Leaves both directions open with nothing sent: the terminal's next byte is 1001 and the
// console's 5001, where the rows go on. It has to be defined above the tables, since constants of
// one source file are initialized in the order they are written.
const std::vector<Timed> kHandshake = {T(0, 1000, kSyn), C(0, 5000, kSyn | kAck, {}, 1001),
                                       T(0, 1001, kAck, {}, 5001)};

// Puts the three handshake packets before a row's own, so the first packet of rest is packet 4 of
// the file. The warnings and failures that name a packet count in this way.
std::vector<Timed> AfterHandshake(std::vector<Timed> rest) {
  std::vector<Timed> all = kHandshake;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// The open event of a conversation between the default ends whose SYN is the capture's first
// packet. It names the terminal's address even where the console speaks first.
const std::string kOpen = "+0.000000 #1 server open terminal 10.0.0.9:4000";

// Bytes are told when they become next in order, not when they were captured. With "def" at 10 ms
// and the "abc" before it at 20 ms, both play at 20 ms. Bytes already told are dropped: after
// "abcd" from 1001, "cdef" from 1003 gives only "ef", and "bcdefgh" from 1002 gives only "gh".
class TcpOrder : public ::testing::TestWithParam<TcpRow> {};

TEST_P(TcpOrder, EachByteOnceInStreamOrderAtItsTime) {
  const TcpRow& row = GetParam();
  TempDir dir("replay_test_");
  const std::string path = dir.File("site.pcap");
  WriteFile(path, CaptureFile(Format::Pcap, LinkTypeOf(Framing::Raw), Packets(row.packets)));
  const Played played = PlayFile(path);
  // The split into events counts too, not just the bytes: segments released together stay separate
  // events with the same time. Sequence numbers may pass zero: after a SYN at 0xFFFFFFFC, "abc"
  // takes 0xFFFFFFFD to 0xFFFFFFFF and "de" goes on at 0, and a later resend of "abcdefg" from
  // 0xFFFFFFFD adds nothing.
  EXPECT_EQ(played.events, row.events);
  // The file named by its name alone; a gap counted for each warning of one.
  std::vector<std::string> warnings;
  std::size_t gaps = 0;
  for (std::string w : played.warnings) {
    // The temporary directory is part of the path and cannot be known in a row. Warnings about a
    // conversation begin with the terminal's address instead and stay as they are.
    if (w.starts_with(path)) w.replace(0, path.size(), "site.pcap");
    if (w.find("the capture lost") != std::string::npos) ++gaps;
    warnings.push_back(w);
  }
  EXPECT_EQ(warnings, row.warnings);
  // Ties the count to the warnings, so a row need not state it: a gap counted without a warning
  // fails here, and so does the reverse.
  EXPECT_EQ(played.counts.gaps, gaps);
  EXPECT_FALSE(played.failure);
}

// A hole holds back later bytes until it fills or is given up. After "abc" from 1001, "ghi" at
// 1007 leaves 1004 to 1006 missing, 3 bytes. The hole is given up when the other side acknowledges
// beyond it (1010), at a FIN or reset, or as capture time passes: held at 20 ms, "ghi" plays at
// +10.020001, just over ten seconds later, although the next packet is stamped 12 s. A new SYN on
// the same ports ends the old conversation first, then opens the next number.
INSTANTIATE_TEST_SUITE_P(
    Captures, TcpOrder,
    ::testing::Values(
        TcpRow{"Retransmitted",
               AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1001, kAck, "abc"),
                               T(30, 1004, kAck, "def")}),
               {kOpen, "+0.010000 #1 server data terminal \"abc\"",
                "+0.030000 #1 server data terminal \"def\""},
               {}},
        TcpRow{"OutOfOrder",
               AfterHandshake({T(10, 1004, kAck, "def"), T(20, 1001, kAck, "abc"),
                               T(30, 1007, kAck, "g")}),
               {kOpen, "+0.020000 #1 server data terminal \"abc\"",
                "+0.020000 #1 server data terminal \"def\"",
                "+0.030000 #1 server data terminal \"g\""},
               {}},
        TcpRow{"Overlapping",
               AfterHandshake({T(10, 1001, kAck, "abcd"), T(20, 1003, kAck, "cdef"),
                               T(30, 1002, kAck, "bcdefgh")}),
               {kOpen, "+0.010000 #1 server data terminal \"abcd\"",
                "+0.020000 #1 server data terminal \"ef\"",
                "+0.030000 #1 server data terminal \"gh\""},
               {}},
        TcpRow{"WithoutSynStartsAtTheFirstPacket",
               {T(10, 777, kAck, "abc", 9000), C(20, 9000, kAck, "ok", 780),
                T(30, 777, kAck, "abc", 9002)},
               {"+0.000000 #1 server open terminal 10.0.0.9:4000",
                "+0.000000 #1 server data terminal \"abc\"",
                "+0.010000 #1 server data console \"ok\""},
               {}},
        TcpRow{
            "FirstSeenFromTheConsole",
            {C(10, 9000, kAck, "hi", 780), T(20, 780, kAck, "yo", 9002)},
            {"+0.000000 #1 server open terminal 10.0.0.9:4000",
             "+0.000000 #1 server data console \"hi\"", "+0.010000 #1 server data terminal \"yo\""},
            {}},
        TcpRow{"GapGivenUpWhenTheOtherSideAcknowledgesBeyondIt",
               AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1007, kAck, "ghi"),
                               C(1250, 5001, kAck, {}, 1010), T(1260, 1010, kAck, "j")}),
               {kOpen, "+0.010000 #1 server data terminal \"abc\"",
                "+1.250000 #1 server data terminal \"ghi\"",
                "+1.260000 #1 server data terminal \"j\""},
               {"10.0.0.9:4000: 3 bytes the capture lost from the terminal at +1.250s, skipped"}},
        TcpRow{"GapsSaidOnceAndSkippedAtTheFin",
               AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1007, kAck, "ghi"),
                               T(30, 1013, kAck, "mno"), T(40, 1016, kFin | kAck)}),
               {kOpen, "+0.010000 #1 server data terminal \"abc\"",
                "+0.040000 #1 server data terminal \"ghi\"",
                "+0.040000 #1 server data terminal \"mno\"", "+0.040000 #1 server close terminal"},
               {"10.0.0.9:4000: 3 bytes the capture lost from the terminal at +0.040s, skipped"}},
        TcpRow{"CloseAndResetWithTheirTimesAndSides",
               AfterHandshake({T(10, 1001, kAck, "abc", 5001), C(50, 5001, kFin | kAck, {}, 1004),
                               C(50, 5001, kFin | kAck, {}, 1004), T(60, 1004, kRst),
                               T(70, 1004, kAck, {}, 5002)}),
               {kOpen, "+0.010000 #1 server data terminal \"abc\"",
                "+0.050000 #1 server close console", "+0.060000 #1 server reset terminal"},
               {}},
        TcpRow{"ResetPlaysWhatWasHeldFirst",
               AfterHandshake({T(10, 1004, kAck, "def"), C(20, 5001, kRst | kAck, {}, 1001)}),
               {kOpen, "+0.020000 #1 server data terminal \"def\"",
                "+0.020000 #1 server reset console"},
               {"10.0.0.9:4000: 3 bytes the capture lost from the terminal at +0.020s, skipped"}},
        TcpRow{"SequenceNumbersWrap",
               {T(0, 0xFFFFFFFC, kSyn), T(10, 0, kAck, "de"), T(20, 0xFFFFFFFD, kAck, "abc"),
                T(30, 2, kAck, "fg"), T(40, 0xFFFFFFFD, kAck, "abcdefg")},
               {kOpen, "+0.020000 #1 server data terminal \"abc\"",
                "+0.020000 #1 server data terminal \"de\"",
                "+0.030000 #1 server data terminal \"fg\""},
               {}},
        TcpRow{"AHoleInAQuietConversationIsGivenUpAsCaptureTimePasses",
               AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1007, kAck, "ghi"),
                               T(5000, 1, kAck, "x", 0, Ends{"10.0.0.8", 4001}),
                               T(12000, 2, kAck, "y", 0, Ends{"10.0.0.8", 4001}),
                               T(60000, 3, kAck, "z", 0, Ends{"10.0.0.8", 4001})}),
               {kOpen, "+0.010000 #1 server data terminal \"abc\"",
                "+5.000000 #2 server open terminal 10.0.0.8:4001",
                "+5.000000 #2 server data terminal \"x\"",
                "+10.020001 #1 server data terminal \"ghi\"",
                "+12.000000 #2 server data terminal \"y\"",
                "+60.000000 #2 server data terminal \"z\""},
               {"10.0.0.9:4000: 3 bytes the capture lost from the terminal at +10.020s, skipped"}},
        TcpRow{"ANewSynOnTheSamePortsResetsTheConnectionItReplaces",
               AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 7000, kSyn), T(20, 7000, kSyn),
                               T(30, 7001, kAck, "x")}),
               {kOpen, "+0.010000 #1 server data terminal \"abc\"",
                "+0.020000 #1 server reset terminal",
                "+0.020000 #2 server open terminal 10.0.0.9:4000",
                "+0.030000 #2 server data terminal \"x\""},
               {}},
        TcpRow{"ANewSynAfterAFinClosesTheConnectionItReplaces",
               AfterHandshake({T(10, 1001, kFin | kAck, {}, 5001), T(20, 7000, kSyn)}),
               {kOpen, "+0.010000 #1 server close terminal", "+0.020000 #1 server close console",
                "+0.020000 #2 server open terminal 10.0.0.9:4000"},
               {}},
        TcpRow{"PortsUsedAgainAfterTheEndAreANewConversation",
               AfterHandshake({T(10, 1001, kFin | kAck, {}, 5001),
                               C(11, 5001, kFin | kAck, {}, 1002), T(12, 1002, kAck, {}, 5002),
                               T(20, 7000, kSyn), T(30, 7001, kAck, "x")}),
               {kOpen, "+0.010000 #1 server close terminal", "+0.011000 #1 server close console",
                "+0.020000 #2 server open terminal 10.0.0.9:4000",
                "+0.030000 #2 server data terminal \"x\""},
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr std::int64_t kHourMs = 3'600'000;
// That is 315,360,000 seconds. Less the 10 ms of the packet before, it is the +315359999.990s the
// warnings name. Added to kStart it gives 2,015,360,000 seconds, which still fits the 32-bit
// seconds of a pcap stamp.
constexpr std::int64_t kTenYearsMs = 10 * 365 * 24 * kHourMs;

// What comes after a jump decides. A packet ten years ahead whose follower is back at 30 ms plays
// at the time of the packet before it, 10 ms, and so does one with no follower; two such packets
// give one warning. After two hours of silence the next packet is 10 ms later still, so the jump
// is kept as real time. The warnings say packet 5 because the handshake is 1 to 3 and "a" is 4.
INSTANTIATE_TEST_SUITE_P(
    StampJumps, TcpOrder,
    ::testing::Values(
        TcpRow{
            "OnePacketStampedFarAheadPlaysAtItsNeighboursTime",
            AfterHandshake({T(10, 1001, kAck, "a"), T(kTenYearsMs, 1002, kAck, "b"),
                            T(30, 1003, kAck, "c"), T(kTenYearsMs, 1004, kAck, "d"),
                            T(40, 1005, kAck, "e")}),
            {kOpen, "+0.010000 #1 server data terminal \"a\"",
             "+0.010000 #1 server data terminal \"b\"", "+0.030000 #1 server data terminal \"c\"",
             "+0.030000 #1 server data terminal \"d\"", "+0.040000 #1 server data terminal \"e\""},
            {"site.pcap: packet 5 is stamped +315359999.990s after the packet before it, far "
             "from the packets around it: played at their time (a stamping fault; said "
             "once)"}},
        TcpRow{"TheLastPacketStampedFarAheadToo",
               AfterHandshake({T(10, 1001, kAck, "a"), T(kTenYearsMs, 1002, kAck, "b")}),
               {kOpen, "+0.010000 #1 server data terminal \"a\"",
                "+0.010000 #1 server data terminal \"b\""},
               {"site.pcap: packet 5 is stamped +315359999.990s after the packet before it, far "
                "from the packets around it: played at their time (a stamping fault; said "
                "once)"}},
        TcpRow{"TwoHoursOfSilenceIsTimeThatPassed",
               AfterHandshake({T(10, 1001, kAck, "a"), T(2 * kHourMs, 1002, kAck, "b"),
                               T(2 * kHourMs + 10, 1003, kAck, "c")}),
               {kOpen, "+0.010000 #1 server data terminal \"a\"",
                "+7200.000000 #1 server data terminal \"b\"",
                "+7200.010000 #1 server data terminal \"c\""},
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many conversations each holding bytes beyond a hole: what they hold together is bounded, the
// oldest holes given up first, so memory does not grow with the conversations that wait.
TEST(CaptureSource, WhatHolesHoldIsBoundedInTotalOldestGivenUpFirst) {
  // The total has to be well over the reader's bound, or no hole would be given up before the end
  // of the file and the check on the first conversation would fail.
  constexpr int kConversations = 80;  // 120,000 bytes held each: 9.6 MB together
  std::vector<Timed> timed;
  for (int i = 0; i < kConversations; ++i) {
    // A port for each, 5000 to 5079, makes them separate conversations numbered #1 to #80 in the
    // order of their SYNs.
    const Ends e{"10.0.0.9", static_cast<std::uint16_t>(5000 + i)};
    timed.push_back(T(i, 1000, kSyn, {}, 0, e));
    // The SYN at 1000 makes 1001 the first byte expected, and this data starts at 1011, so 1001 to
    // 1010 never come. The size stays below the 65,535 bytes an IPv4 packet can have.
    timed.push_back(T(i, 1011, kAck, std::string(60'000, 'a'), 0, e));  // 10 bytes lost before
    // Follows the first piece directly, 1011 + 60,000 = 61,011, so each conversation has one hole
    // and in the end one warning.
    timed.push_back(T(i, 61'011, kAck, std::string(60'000, 'b'), 0, e));
  }
  // Moves capture time to 5 s, apart from the data, which ends at 79 ms. That is less than the ten
  // seconds after which a hole is given up for its age, so an early release can only come from the
  // bound on the total.
  timed.push_back(T(5000, 1000, kSyn, {}, 0, Ends{"10.0.0.8", 4000}));
  TempDir dir("replay_test_");
  const std::string path = dir.File("site.pcap");
  WriteFile(path, CaptureFile(Format::Pcap, LinkTypeOf(Framing::Raw), Packets(timed)));
  const Played played = PlayFile(path);
  ASSERT_FALSE(played.failure);
  // Each of the holes is given up at some point, by the bound or at the end, and none is passed
  // over in silence.
  EXPECT_EQ(played.warnings.size(), static_cast<std::size_t>(kConversations));
  // The first conversation's bytes play once the total is over the bound, the last one's at
  // the end of the file.
  const auto first_data = [&](int conversation) {
    // The sign before the number and the space after it keep conversation 1 from matching #10 or
    // #21.
    const std::string tag = "#" + std::to_string(conversation) + " server data";
    for (const std::string& e : played.events)
      if (e.find(tag) != std::string::npos) return e.substr(0, e.find(' '));
    // Not a number, so std::stod throws on it and the test fails when the first conversation has
    // no data event.
    return std::string("none");
  };
  // The packets with data run from 0 to 79 ms, so a time below 0.1 s shows that the bytes were
  // released while the others were still arriving, and not at the packet of 5 s.
  EXPECT_LT(std::stod(first_data(1)), 0.1);
  EXPECT_EQ(first_data(kConversations), "+5.000000");
}

// Which side listens is turned round on this link: the terminal holds the fixed port and the
// console connects to it. The port decides between client and server, not who sent the first
// packet seen.
TEST(CaptureSource, TheClientLinkIsTheConversationToTheSiteClientPort) {
  // The console at 10.0.0.1 connects from an ephemeral port to the terminal's 6000, and a
  // terminal connects to the console's 31000.
  replay::SourceOptions options;
  options.site_server_port = 31000;
  options.site_client_port = 6000;
  // The terminal's side still comes first although the console connects, so C sends the SYN below
  // and T answers it.
  const Ends client{"10.0.0.9", 6000, "10.0.0.1", 50123};
  // Seen without a SYN: its single data packet both opens the conversation and gives the data,
  // with the same time.
  const Ends server{"10.0.0.8", 4100, "10.0.0.1", 31000};
  TempDir dir("replay_test_");
  const std::string path = dir.File("site.pcapng");
  WriteFile(path, CaptureFile(Format::Pcapng, LinkTypeOf(Framing::Ethernet),
                              Packets(
                                  {
                                      C(0, 100, kSyn, {}, 0, client),
                                      T(0, 900, kSyn | kAck, {}, 101, client),
                                      T(5, 901, kAck, "block", 101, client),
                                      C(6, 101, kAck, "reply", 906, client),
                                      T(7, 40, kAck, "data", 0, server),
                                      T(8, 906, kRst, {}, 0, client),
                                  },
                                  Framing::Ethernet)));
  const Played played = PlayFile(path, options);
  // The client's open is the console's, as it sent the SYN, but the address named is the
  // terminal's. Numbers go by the order of opening across both links, so the server conversation
  // that starts at 7 ms is #2.
  EXPECT_EQ(played.events, (std::vector<std::string>{
                               "+0.000000 #1 client open console 10.0.0.9:6000",
                               "+0.005000 #1 client data terminal \"block\"",
                               "+0.006000 #1 client data console \"reply\"",
                               "+0.007000 #2 server open terminal 10.0.0.8:4100",
                               "+0.007000 #2 server data terminal \"data\"",
                               "+0.008000 #1 client reset terminal",
                           }));
  // Both ports come from the options set above, so neither conversation falls among the other TCP
  // traffic.
  EXPECT_EQ(played.counts.other_tcp, 0u);
}

// ---- pcapng of several interfaces -------------------------------------------------------

// The conversations of two single-type captures, taken together in one pcapng whose two
// interfaces have those types: each plays as it did alone (the first one #1, the second #2).
struct MixedRow {
  const char* name;
  Framing first;
  Framing second;
  // Used for the mixed file only; the two files played alone come from CaptureFile, which takes no
  // byte order.
  ByteOrder order;
};

class MixedLinkTypes : public ::testing::TestWithParam<MixedRow> {};

TEST_P(MixedLinkTypes, EachInterfacePlaysByItsOwnLinkType) {
  const MixedRow& row = GetParam();
  const Ends a;
  // Another terminal address and port, so the two conversations remain distinct when their packets
  // are interleaved.
  Ends b;
  b.terminal = "10.0.0.10";
  b.terminal_port = 4001;
  const std::vector<Packet> first = Standard(row.first, a, false);
  const std::vector<Packet> second = Standard(row.second, b, false);
  TempDir dir("replay_test_");
  WriteFile(dir.File("first"), CaptureFile(Format::Pcapng, LinkTypeOf(row.first), first));
  WriteFile(dir.File("second"), CaptureFile(Format::Pcapng, LinkTypeOf(row.second), second));
  // Both start at the same time: each packet of the first, then the second's of that time.
  std::vector<NgPacket> packets;
  for (const Packet& p : first) packets.push_back({0, p});
  for (const Packet& p : second) {
    // Finds the first packet that is strictly later and inserts before it, so packets of equal
    // time keep the first capture's ahead of the second's. That makes the first conversation #1,
    // which the sorting of events below relies on. The search is repeated for each packet because
    // an insertion invalidates iterators into the vector.
    auto at = std::find_if(packets.begin(), packets.end(),
                           [&](const NgPacket& n) { return n.packet.time_us > p.time_us; });
    packets.insert(at, {1, p});
  }
  // Only the link types are given: resolution and offset keep their defaults, microseconds and 0.
  // The packets' interface numbers, 0 and 1, are places in this list.
  WriteFile(dir.File("mixed"),
            PcapngSection(row.order, {{LinkTypeOf(row.first)}, {LinkTypeOf(row.second)}}, packets));

  const Played alone_first = PlayFile(dir.File("first"));
  const Played alone_second = PlayFile(dir.File("second"));
  const Played mixed = PlayFile(dir.File("mixed"));
  ASSERT_FALSE(mixed.failure) << *mixed.failure;
  EXPECT_TRUE(mixed.warnings.empty());
  std::vector<std::string> of_first;
  std::vector<std::string> of_second;
  // Taken by value, because the conversation number is rewritten below before the event is stored.
  for (std::string event : mixed.events) {
    const std::size_t number = event.find(" #");
    ASSERT_NE(number, std::string::npos) << event;
    // Compares four characters, with the space after the digit, so that a number such as #12 is
    // not taken for #1.
    if (event.compare(number, 4, " #1 ") == 0) {
      of_first.push_back(event);
    } else {
      ASSERT_EQ(event.compare(number, 4, " #2 "), 0) << event;
      // Played alone, the second conversation is #1 as well, so its number is set back before the
      // comparison. Any number but 1 or 2 has already stopped the test.
      of_second.push_back(event.replace(number, 4, " #1 "));
    }
  }
  // Without this, two lists that are equally short or empty would pass the comparisons below.
  // Standard gives five events: an open, two of data and two closes.
  ASSERT_EQ(alone_first.events.size(), 5u);
  EXPECT_EQ(of_first, alone_first.events);
  EXPECT_EQ(of_second, alone_second.events);
  // No row uses Framing::Ipv6, so each capture has its datagram and 10 packets, and the mixed file
  // has 20.
  EXPECT_EQ(mixed.counts.packets, alone_first.counts.packets + alone_second.counts.packets);
  EXPECT_EQ(mixed.counts.not_tcp, alone_first.counts.not_tcp + alone_second.counts.not_tcp);
  // One packet to port 80 from each capture.
  EXPECT_EQ(mixed.counts.other_tcp, 2u);
}

// The two link types of a row have headers of different form, such as the 14 bytes of Ethernet and
// the 16 of Linux cooked. Reading both interfaces by one type would look for the IP header in the
// wrong place, and one conversation would be lost.
INSTANTIATE_TEST_SUITE_P(Captures, MixedLinkTypes,
                         ::testing::Values(MixedRow{"EthernetAndLinuxCooked", Framing::Ethernet,
                                                    Framing::LinuxCooked, ByteOrder::Little},
                                           MixedRow{"EthernetAndRawIpBigEndian", Framing::Ethernet,
                                                    Framing::Raw, ByteOrder::Big},
                                           MixedRow{"LinuxCooked2AndLoopback",
                                                    Framing::LinuxCooked2, Framing::Null,
                                                    ByteOrder::Little},
                                           MixedRow{"VlansAndLoop", Framing::EthernetTwoVlans,
                                                    Framing::Loop, ByteOrder::Big}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same conversation however a pcapng says its times and whatever block holds its packets.
struct NgTimeRow {
  const char* name;
  std::vector<NgInterface> interfaces;  // the packets are on the last one
  NgBlock block;
  ByteOrder order;
  // The extra packet goes to port 80, so it changes the count of packets and not the events.
  bool two_sections = false;  // a first section with a packet of another conversation
};

class PcapngBlocks : public ::testing::TestWithParam<NgTimeRow> {};

TEST_P(PcapngBlocks, PlayTheConversationAtItsTimes) {
  const NgTimeRow& row = GetParam();
  // The last interface of the row, so a row with two of them tests that the packet's own interface
  // is used and not the first. The list must not be empty, or the subtraction wraps round.
  const auto interface = static_cast<std::uint32_t>(row.interfaces.size() - 1);
  std::vector<NgPacket> packets;
  for (const Packet& p : Standard(Framing::Raw, {}, false))
    packets.push_back({interface, p, row.block});
  std::string file;
  // The first section differs from the second in byte order and in the link type of its interface
  // 0. The second plays only if the reader drops both and counts interfaces from 0 again. The
  // packet here has the same stamp as the SYN that follows, so times still count from +0.
  if (row.two_sections) {
    Ends other;
    other.console_port = 80;
    file = PcapngSection(ByteOrder::Big, {{LinkTypeOf(Framing::Ethernet)}},
                         {{0, Packets({T(0, 1, kAck, "x", 1, other)}, Framing::Ethernet)[0]}});
  }
  // Sections need nothing between them: a second one begins with its own header right where the
  // first ends.
  file += PcapngSection(row.order, row.interfaces, packets);
  TempDir dir("replay_test_");
  const std::string path = dir.File("site");
  WriteFile(path, file);
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events, (std::vector<std::string>{
                               "+0.000000 #1 server open terminal 10.0.0.9:4000",
                               "+0.010000 #1 server data terminal \"hello\"",
                               "+0.020000 #1 server data console \"ok\"",
                               "+0.030000 #1 server close terminal",
                               "+0.031000 #1 server close console",
                           }));
  EXPECT_TRUE(played.warnings.empty());
  EXPECT_FALSE(played.failure);
  // The ten packets of Standard, and the one of the first section where there are two.
  EXPECT_EQ(played.counts.packets, row.two_sections ? 11u : 10u);
}

// The link type number of raw IP. It has to match Framing::Raw, with which the packets of these
// tests are built.
const std::uint32_t kRaw = 101;
// The stamps in the blocks differ from row to row while the expected events do not. With
// milliseconds and an offset of 1,600,000,000 s, the start at 1,700,000,000 s is stored as
// 100,000,000 s in milliseconds; Standard uses whole milliseconds only, so nothing is rounded. In
// the row with two interfaces the first has another link type, resolution and offset, so reading
// the packets by it would give wrong times.
INSTANTIATE_TEST_SUITE_P(
    Captures, PcapngBlocks,
    ::testing::Values(
        NgTimeRow{"Nanoseconds", {{kRaw, 9}}, NgBlock::Enhanced, ByteOrder::Little},
        NgTimeRow{"MillisecondsWithAnOffset",
                  {{kRaw, 3, 1'600'000'000}},
                  NgBlock::Enhanced,
                  ByteOrder::Big},
        NgTimeRow{"ObsoletePacketBlocksOfTheSecondInterface",
                  {{1}, {kRaw, 9, 100}},
                  NgBlock::Obsolete,
                  ByteOrder::Little},
        NgTimeRow{
            "ASecondSectionBeginsAnew", {{kRaw}}, NgBlock::Enhanced, ByteOrder::Little, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A simple packet block has no field for a time or an interface: it belongs to the section's first
// interface, and the reader has to take its time from elsewhere.
TEST(CaptureSource, ASimplePacketPlaysAtTheTimeOfThePacketBefore) {
  std::vector<NgPacket> packets;
  for (const Packet& p : Packets(AfterHandshake({T(10, 1001, kAck, "abc")})))
    packets.push_back({0, p});
  // The 20 ms given here do not reach the file, so the event below is expected at 10 ms, the time
  // of "abc". The sequence number 1004 follows "abc" directly, so nothing else could hold "def"
  // back.
  packets.push_back({0, Packets({T(20, 1004, kAck, "def")})[0], NgBlock::Simple});
  TempDir dir("replay_test_");
  const std::string path = dir.File("site");
  WriteFile(path, PcapngSection(ByteOrder::Little, {{kRaw}}, packets));
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>{kOpen, "+0.010000 #1 server data terminal \"abc\"",
                                      "+0.010000 #1 server data terminal \"def\""}));
  EXPECT_FALSE(played.failure);
}

TEST(CaptureSource, AnInterfaceOfAnotherLinkTypeIsSkippedSaidOnce) {
  std::vector<NgPacket> packets;
  for (const Packet& p : Packets(AfterHandshake({T(10, 1001, kAck, "abc")})))
    packets.push_back({0, p});
  // Put in right after the SYN, at the same stamp, so the handshake and the data have to play on
  // across the skipped packets. Interfaces 1 and 2 are those of types 105 and 147 below.
  packets.insert(packets.begin() + 1, {1, {kStart, "wifi"}});
  packets.insert(packets.begin() + 2, {2, {kStart, "user"}});
  TempDir dir("replay_test_");
  const std::string path = dir.File("site");
  WriteFile(path, PcapngSection(ByteOrder::Little, {{kRaw}, {105}, {147}}, packets));
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>{kOpen, "+0.010000 #1 server data terminal \"abc\""}));
  // Only the first type met is named. Type 147 gets no warning of its own, as the text already
  // covers any other such interface.
  EXPECT_EQ(
      played.warnings,
      (std::vector<std::string>{path + ": link type 105 (IEEE802_11) is not one a site plays from "
                                       "(Ethernet, Linux cooked v1 or v2, raw IP, loopback): the "
                                       "packets of its interfaces, and of any other such, are "
                                       "skipped (said once)"}));
  // The skipped packets are counted among those that are not TCP, so they do not vanish from the
  // totals.
  EXPECT_EQ(played.counts.not_tcp, 2u);
  EXPECT_FALSE(played.failure);
}

// Damaged pcapng: refused with its reason, what came before played; never a crash or a hang.
struct DamagedRow {
  const char* name;
  std::function<void(std::string&)> damage;  // on a file of 5 packets in enhanced blocks
  // Otherwise the packet the failure names, such as "packet 4", counted from 1 over the whole
  // file.
  std::string failure;                       // "" when refused at opening
  // The reason alone, without path or packet; the test puts the text before it that fits a refusal
  // or a failure while playing.
  std::string why;
};

class DamagedPcapng : public ::testing::TestWithParam<DamagedRow> {};

// The file: section header (28 bytes), interface (24), name resolution block (36), then blocks
// of 32 bytes and the packet (40 bytes of headers and its payload).
constexpr std::size_t kFirstPacketBlock = 28 + 24 + 36;
// The 32 are 28 bytes before the packet and 4 for the length repeated after it; the 40 are an IPv4
// and a TCP header of 20 each. So the first packet block is at 88 and the fourth at 88 + 3 * 72 =
// 304, the byte the expected messages name. The sum holds only while the packets before the fourth
// have no payload.
constexpr std::size_t kPacketBlock = 32 + 40;  // one without payload

// Writes the low byte first, so it suits little-endian sections only: 0x7FFFFFF0 becomes F0 FF FF
// 7F. It overwrites four bytes in place, which must already be there, and the file keeps its
// length.
void Put32At(std::string& file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_P(DamagedPcapng, IsRefusedWithItsReason) {
  std::vector<NgPacket> packets;
  for (const Packet& p :
       Packets(AfterHandshake({T(10, 1001, kAck, {}), T(20, 1001, kAck, "abcd")})))
    packets.push_back({0, p});
  std::string file = PcapngSection(ByteOrder::Little, {{kRaw}}, packets);
  // Works on the finished bytes, so a block can say things that PcapngSection itself would not
  // write.
  GetParam().damage(file);
  TempDir dir("replay_test_");
  const std::string path = dir.File("site");
  WriteFile(path, file);
  const replay::Opened opened = replay::OpenSource(path, {});
  // Damage before or at the first packet is met while opening, so there is no source to play and
  // the message names no packet.
  if (GetParam().failure.empty()) {
    EXPECT_FALSE(opened.source);
    EXPECT_EQ(opened.error, path + " is not a pcapng capture that can be read: " + GetParam().why);
    return;
  }
  ASSERT_TRUE(opened.source) << opened.error;
  const Played played = PlayAll(*opened.source);
  ASSERT_TRUE(played.failure);
  EXPECT_EQ(*played.failure,
            path + ": " + GetParam().failure + " could not be read: " + GetParam().why);
  // The first three packets are the handshake, which gives only the open. Reading stops at the
  // fourth, so the "abcd" of the fifth is not told.
  EXPECT_EQ(played.events.size(), 1u);  // the open, from the packets before
}

// The fourth packet's block.
constexpr std::size_t kFourth = kFirstPacketBlock + 3 * kPacketBlock;

// Offsets within a packet block: length at 4, interface at 8, captured length at 20, packet at 28.
// A captured length of 41 is one more than the 72 - 32 = 40 there is room for. With a length of 68
// the closing length is read four bytes early, from the TCP checksum and urgent pointer, which are
// zero: hence "ends with the length 0". Erasing the 24 bytes of the interface moves the first
// packet from 88 to 64.
INSTANTIATE_TEST_SUITE_P(
    Captures, DamagedPcapng,
    ::testing::Values(
        DamagedRow{"CapturedLengthOverrunsItsBlock",
                   [](std::string& f) { Put32At(f, kFourth + 8 + 12, 41); }, "packet 4",
                   "the block at byte 304 is a packet of 41 captured bytes, overrunning its "
                   "block (40 bytes for them)"},
        DamagedRow{"BlockShorterThanItsHeader",
                   [](std::string& f) {
                     // Both lengths have to say 24, or the block would be refused because they
                     // differ and not because it is too short. For a block of 24 bytes the closing
                     // one is at offset 20.
                     Put32At(f, kFourth + 4, 24);
                     // 0x18 is 24, low byte first. The count of 4 is needed because the literal
                     // contains zero bytes, at the first of which it would otherwise end.
                     f.replace(kFourth + 20, 4, "\x18\0\0\0", 4);
                   },
                   "packet 4",
                   "the block at byte 304 is an enhanced packet block of 24 bytes, shorter than "
                   "its header (32)"},
        DamagedRow{"LengthsDiffer", [](std::string& f) { Put32At(f, kFourth + 4, 68); }, "packet 4",
                   "the block at byte 304 ends with the length 0, not the 68 it begins with"},
        DamagedRow{"LengthNotAMultipleOfFour", [](std::string& f) { Put32At(f, kFourth + 4, 70); },
                   "packet 4",
                   "the block at byte 304 says it is 70 bytes long: not a multiple of 4"},
        DamagedRow{"LengthPastAnyBlock",
                   [](std::string& f) { Put32At(f, kFourth + 4, 0x7FFFFFF0); }, "packet 4",
                   "the block at byte 304 says it is 2147483632 bytes long: more than a "
                   "capture's blocks hold (16 MiB)"},
        DamagedRow{"InterfaceOutOfRange", [](std::string& f) { Put32At(f, kFourth + 8, 1); },
                   "packet 4",
                   "the block at byte 304 is a packet of interface 1, and its section has 1"},
        DamagedRow{"AnotherMajorVersion", [](std::string& f) { f[12] = 2; }, "",
                   "the block at byte 0 begins a section of version 2.0, not 1"},
        DamagedRow{"APacketBeforeAnyInterface", [](std::string& f) { f.erase(28, 24); }, "",
                   "the block at byte 64 is a packet of interface 0, and its section has none"},
        DamagedRow{"OnlyASectionHeader", [](std::string& f) { f.resize(28); }, "",
                   "it ends before any interface description"},
        DamagedRow{"OptionOverrunsItsBlock",
                   [](std::string& f) {
                     // The interface's end-of-options, made an option of 8 bytes.
                     f.replace(28 + 16, 4, "\x09\0\x08\0", 4);
                   },
                   "", "the block at byte 28: option 9 of 8 bytes overruns its block"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is the format alone: the same packets are cut in the same way in both.
class CutCapture : public ::testing::TestWithParam<Format> {};

TEST_P(CutCapture, PlaysUpToTheCutAndNamesThePacket) {
  // A capture stopped by killing its writer: the last packet is cut part way.
  const std::vector<Packet> packets =
      Packets(AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1004, kAck, "defghijkl")}));
  const std::string whole = CaptureFile(GetParam(), LinkTypeOf(Framing::Raw), packets);
  TempDir dir("replay_test_");
  const std::string path = dir.File("cut");
  // The last packet has 49 bytes, 40 of headers and 9 of payload. In pcap the cut takes 8 bytes of
  // the payload. In pcapng it takes the closing length, 3 bytes of padding and the last byte of
  // the payload. Either way only packet 5 is incomplete.
  WriteFile(path, whole.substr(0, whole.size() - 8));
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>{kOpen, "+0.010000 #1 server data terminal \"abc\""}));
  // A cut end is a warning and not a failure: what came before it is whole and the playing counts
  // as finished.
  ASSERT_EQ(played.warnings.size(), 1u);
  EXPECT_EQ(played.warnings[0], path +
                                    " ends in the middle of packet 5: played up to the packet "
                                    "before it");
  EXPECT_FALSE(played.failure);
  // The packet that was cut is not counted.
  EXPECT_EQ(played.counts.packets, 4u);
}

INSTANTIATE_TEST_SUITE_P(Captures, CutCapture, ::testing::Values(Format::Pcap, Format::Pcapng),
                         [](const auto& info) {
                           // The parameter is a plain enum value without a name of its own, so the
                           // test's name is chosen here.
                           return std::string(info.param == Format::Pcap ? "Pcap" : "Pcapng");
                         });

TEST(CaptureSource, ADamagedPacketStopsReadingNamingIt) {
  const std::vector<Packet> packets =
      Packets(AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1004, kAck, "def")}));
  std::string file = CaptureFile(Format::Pcapng, LinkTypeOf(Framing::Raw), packets);
  // The last block's length, past anything a capture holds.
  const std::size_t last_block = file.size() - (12 + 20 + 40 + 3 + 1);
  // 6 is the type of an enhanced packet block, low byte first. This confirms that the offset
  // worked out above, 76 bytes before the end, is the start of a block before its length is
  // overwritten: 12 bytes of type and two lengths, 20 of other fields, 40 of headers, 3 of payload
  // and 1 of padding.
  ASSERT_EQ(file[last_block], '\x06');
  // 0x7FFFFFF0 with the low byte first. It is a multiple of 4, so the size is what is wrong with
  // it and not the alignment. None of the four bytes is zero, so the literal needs no count.
  file.replace(last_block + 4, 4, "\xF0\xFF\xFF\x7F");
  TempDir dir("replay_test_");
  const std::string path = dir.File("damaged");
  WriteFile(path, file);
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>{kOpen, "+0.010000 #1 server data terminal \"abc\""}));
  ASSERT_TRUE(played.failure);
  // Only the beginning is compared; the reasons themselves are checked in full by the
  // DamagedPcapng rows.
  EXPECT_THAT(*played.failure, StartsWith(path + ": packet 5 could not be read: "));
  // Unlike a file that merely ends too early, a damaged block is reported as a failure, and not as
  // a warning besides.
  EXPECT_TRUE(played.warnings.empty());
}

// A pcap file has one link type for its packets, so nothing in this one could play and it is
// refused at opening. A pcapng with another interface that can play only skips the packets of that
// type.
TEST(CaptureSource, AnUnknownLinkTypeIsRefusedByName) {
  TempDir dir("replay_test_");
  const std::string path = dir.File("wifi.pcap");
  WriteFile(path, CaptureFile(Format::Pcap, 105, {{kStart, "abc"}}));
  const replay::Opened opened = replay::OpenSource(path, {});
  EXPECT_FALSE(opened.source);
  EXPECT_EQ(opened.error, path +
                              ": link type 105 (IEEE802_11) is not one a site plays from "
                              "(Ethernet, Linux cooked v1 or v2, raw IP, loopback)");
}

struct NeitherRow {
  const char* name;
  // Written to the file as it is, zero bytes included, so a row with zeros has to give the length
  // of its string.
  std::string contents;
  std::string error;  // after the path: how the message begins
};

class NotASite : public ::testing::TestWithParam<NeitherRow> {};

TEST_P(NotASite, IsRefusedNamingTheFileAndWhy) {
  TempDir dir("replay_test_");
  const std::string path = dir.File("file");
  WriteFile(path, GetParam().contents);
  const replay::Opened opened = replay::OpenSource(path, {});
  EXPECT_FALSE(opened.source);
  // Compares the beginning only, as the message may go on after the text of the row.
  EXPECT_THAT(opened.error, StartsWith(path + GetParam().error));
}

// The excerpt in the message stops at the first line's end, is cut to 40 characters followed by
// "...", and shows bytes that do not print as \xHH. The literal for "Binary" is split after \x7F
// because the E that follows would be read as one more hex digit. The last row has a pcap magic
// number and ends inside the file header, so it is taken for a capture and the reason comes from
// libpcap.
INSTANTIATE_TEST_SUITE_P(
    Files, NotASite,
    ::testing::Values(
        NeitherRow{"Empty", "", " is empty: neither a capture nor a traffic log"},
        NeitherRow{"Text", "hello \"world\"\nsecond line\n",
                   " is neither a capture (pcap or pcapng) nor a traffic log of the console: it "
                   "begins 'hello \"world\"'"},
        NeitherRow{"Binary",
                   std::string("\x7F"
                               "ELF\x02\x01\x01\x00",
                               8),
                   " is neither a capture (pcap or pcapng) nor a traffic log of the console: it "
                   "begins '\\x7FELF\\x02\\x01\\x01\\x00'"},
        NeitherRow{"LongLine", std::string(100, 'x'),
                   " is neither a capture (pcap or pcapng) nor a traffic log of the console: it "
                   "begins '" +
                       std::string(40, 'x') + "...'"},
        NeitherRow{"CaptureHeaderCut", std::string("\xD4\xC3\xB2\xA1\x02\x00", 6),
                   " is not a capture libpcap can read: truncated dump file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file gets a message of its own, apart from those for contents that cannot be read.
TEST(CaptureSource, AFileThatIsNotThereSaysSo) {
  const replay::Opened opened = replay::OpenSource("/nonexistent/site.pcap", {});
  EXPECT_FALSE(opened.source);
  // The words after the colon are the system's own text for the error ENOENT, so they depend on
  // the platform the test runs on.
  EXPECT_EQ(opened.error, "/nonexistent/site.pcap could not be opened: No such file or directory");
}

}  // namespace
