// Captures read into conversation events: every link layer a site's capture comes in, pcap and
// pcapng, IPv4 and IPv6, TCP put back in order (retransmissions, segments out of order,
// overlaps, a missing SYN, bytes the capture lost), closes and resets with their times and
// sides, and the files it refuses or plays only in part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capture_files.h"
#include "replay/replay_source.h"

namespace {

using namespace replay_test;
using ::testing::StartsWith;

constexpr std::int64_t kStart = 1'700'000'000'000'000;  // the capture's first packet, in us

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("replay_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A packet at ms milliseconds after the start, from the terminal or the console of one server
// conversation (terminal 10.0.0.9:4000, console 10.0.0.1:30000) unless addresses are given.
struct Ends {
  std::string terminal = "10.0.0.9";
  std::uint16_t terminal_port = 4000;
  std::string console = "10.0.0.1";
  std::uint16_t console_port = 30000;
};

struct Timed {
  std::int64_t ms = 0;
  Segment segment;
};

Timed T(std::int64_t ms, std::uint32_t seq, std::uint8_t flags, std::string payload = {},
        std::uint32_t ack = 0, const Ends& e = {}) {
  return {ms, {e.terminal, e.terminal_port, e.console, e.console_port, seq, ack, flags, payload}};
}
Timed C(std::int64_t ms, std::uint32_t seq, std::uint8_t flags, std::string payload = {},
        std::uint32_t ack = 0, const Ends& e = {}) {
  return {ms, {e.console, e.console_port, e.terminal, e.terminal_port, seq, ack, flags, payload}};
}

std::vector<Packet> Packets(const std::vector<Timed>& timed, Framing framing = Framing::Raw,
                            bool hop_by_hop = false) {
  std::vector<Packet> packets;
  for (const Timed& t : timed)
    packets.push_back({kStart + t.ms * 1000, Framed(framing, IpPacket(t.segment, hop_by_hop))});
  return packets;
}

Played PlayFile(const std::string& path, const replay::SourceOptions& options = {}) {
  replay::Opened opened = replay::OpenSource(path, options);
  if (!opened.source) return {{"open failed: " + opened.error}, {}, {}, {}};
  return PlayAll(*opened.source);
}

// A whole conversation with a datagram and a TCP packet of another port among it.
std::vector<Packet> Standard(Framing framing, const Ends& e, bool hop_by_hop) {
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
  Ends web = e;
  web.console_port = 80;
  packets.insert(packets.begin() + 3,
                 {kStart + 5000, Framed(framing, IpPacket(T(5, 1, kAck, "GET", 1, web).segment))});
  // A datagram, in the link's own framing (raw IPv6 links carry only IPv6: a TCP packet there).
  if (framing != Framing::Ipv6)
    packets.insert(packets.begin() + 3, {kStart + 4000, Framed(framing, UdpPacket())});
  return packets;
}

struct LinkRow {
  const char* name;
  Framing framing;
  Format format;
  bool ipv6;
  bool hop_by_hop = false;
};

class LinkLayers : public ::testing::TestWithParam<LinkRow> {};

TEST_P(LinkLayers, EveryLinkTypeGivesTheSameConversation) {
  const LinkRow& row = GetParam();
  Ends ends;
  if (row.ipv6) {
    ends.terminal = "2001:db8::9";
    ends.console = "2001:db8::1";
  }
  TempDir dir;
  const std::string path = dir.File("site");
  WriteFile(path, CaptureFile(row.format, LinkTypeOf(row.framing),
                              Standard(row.framing, ends, row.hop_by_hop)));
  const Played played = PlayFile(path);
  const std::string terminal = row.ipv6 ? "[2001:db8::9]:4000" : "10.0.0.9:4000";
  EXPECT_EQ(played.events, (std::vector<std::string>{
                               "+0.000000 #1 server open terminal " + terminal,
                               "+0.010000 #1 server data terminal \"hello\"",
                               "+0.020000 #1 server data console \"ok\"",
                               "+0.030000 #1 server close terminal",
                               "+0.031000 #1 server close console",
                           }));
  EXPECT_TRUE(played.warnings.empty());
  EXPECT_FALSE(played.failure);
  const bool datagram = row.framing != Framing::Ipv6;
  EXPECT_EQ(played.counts.packets, datagram ? 10u : 9u);
  EXPECT_EQ(played.counts.not_tcp, datagram ? 1u : 0u);
  EXPECT_EQ(played.counts.other_tcp, 1u);
  EXPECT_EQ(played.counts.gaps, 0u);
}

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
  const char* name;
  std::vector<Timed> packets;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
};

const std::vector<Timed> kHandshake = {T(0, 1000, kSyn), C(0, 5000, kSyn | kAck, {}, 1001),
                                       T(0, 1001, kAck, {}, 5001)};

std::vector<Timed> AfterHandshake(std::vector<Timed> rest) {
  std::vector<Timed> all = kHandshake;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

const std::string kOpen = "+0.000000 #1 server open terminal 10.0.0.9:4000";

class TcpOrder : public ::testing::TestWithParam<TcpRow> {};

TEST_P(TcpOrder, EachByteOnceInStreamOrderAtItsTime) {
  const TcpRow& row = GetParam();
  TempDir dir;
  const std::string path = dir.File("site.pcap");
  WriteFile(path, CaptureFile(Format::Pcap, LinkTypeOf(Framing::Raw), Packets(row.packets)));
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events, row.events);
  // The file named by its name alone; a gap counted for each warning of one.
  std::vector<std::string> warnings;
  std::size_t gaps = 0;
  for (std::string w : played.warnings) {
    if (w.starts_with(path)) w.replace(0, path.size(), "site.pcap");
    if (w.find("the capture lost") != std::string::npos) ++gaps;
    warnings.push_back(w);
  }
  EXPECT_EQ(warnings, row.warnings);
  EXPECT_EQ(played.counts.gaps, gaps);
  EXPECT_FALSE(played.failure);
}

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
constexpr std::int64_t kTenYearsMs = 10 * 365 * 24 * kHourMs;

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
  constexpr int kConversations = 80;  // 120,000 bytes held each: 9.6 MB together
  std::vector<Timed> timed;
  for (int i = 0; i < kConversations; ++i) {
    const Ends e{"10.0.0.9", static_cast<std::uint16_t>(5000 + i)};
    timed.push_back(T(i, 1000, kSyn, {}, 0, e));
    timed.push_back(T(i, 1011, kAck, std::string(60'000, 'a'), 0, e));  // 10 bytes lost before
    timed.push_back(T(i, 61'011, kAck, std::string(60'000, 'b'), 0, e));
  }
  timed.push_back(T(5000, 1000, kSyn, {}, 0, Ends{"10.0.0.8", 4000}));
  TempDir dir;
  const std::string path = dir.File("site.pcap");
  WriteFile(path, CaptureFile(Format::Pcap, LinkTypeOf(Framing::Raw), Packets(timed)));
  const Played played = PlayFile(path);
  ASSERT_FALSE(played.failure);
  EXPECT_EQ(played.warnings.size(), static_cast<std::size_t>(kConversations));
  // The first conversation's bytes play once the total is over the bound, the last one's at
  // the end of the file.
  const auto first_data = [&](int conversation) {
    const std::string tag = "#" + std::to_string(conversation) + " server data";
    for (const std::string& e : played.events)
      if (e.find(tag) != std::string::npos) return e.substr(0, e.find(' '));
    return std::string("none");
  };
  EXPECT_LT(std::stod(first_data(1)), 0.1);
  EXPECT_EQ(first_data(kConversations), "+5.000000");
}

TEST(CaptureSource, TheClientLinkIsTheConversationToTheSiteClientPort) {
  // The console at 10.0.0.1 connects from an ephemeral port to the terminal's 6000, and a
  // terminal connects to the console's 31000.
  replay::SourceOptions options;
  options.site_server_port = 31000;
  options.site_client_port = 6000;
  const Ends client{"10.0.0.9", 6000, "10.0.0.1", 50123};
  const Ends server{"10.0.0.8", 4100, "10.0.0.1", 31000};
  TempDir dir;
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
  EXPECT_EQ(played.events, (std::vector<std::string>{
                               "+0.000000 #1 client open console 10.0.0.9:6000",
                               "+0.005000 #1 client data terminal \"block\"",
                               "+0.006000 #1 client data console \"reply\"",
                               "+0.007000 #2 server open terminal 10.0.0.8:4100",
                               "+0.007000 #2 server data terminal \"data\"",
                               "+0.008000 #1 client reset terminal",
                           }));
  EXPECT_EQ(played.counts.other_tcp, 0u);
}

class CutCapture : public ::testing::TestWithParam<Format> {};

TEST_P(CutCapture, PlaysUpToTheCutAndNamesThePacket) {
  // A capture stopped by killing its writer: the last packet is cut part way.
  const std::vector<Packet> packets =
      Packets(AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1004, kAck, "defghijkl")}));
  const std::string whole = CaptureFile(GetParam(), LinkTypeOf(Framing::Raw), packets);
  TempDir dir;
  const std::string path = dir.File("cut");
  WriteFile(path, whole.substr(0, whole.size() - 8));
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>{kOpen, "+0.010000 #1 server data terminal \"abc\""}));
  ASSERT_EQ(played.warnings.size(), 1u);
  EXPECT_EQ(played.warnings[0], path +
                                    " ends in the middle of packet 5: played up to the packet "
                                    "before it");
  EXPECT_FALSE(played.failure);
  EXPECT_EQ(played.counts.packets, 4u);
}

INSTANTIATE_TEST_SUITE_P(Captures, CutCapture, ::testing::Values(Format::Pcap, Format::Pcapng),
                         [](const auto& info) {
                           return std::string(info.param == Format::Pcap ? "Pcap" : "Pcapng");
                         });

TEST(CaptureSource, ADamagedPacketStopsReadingNamingIt) {
  const std::vector<Packet> packets =
      Packets(AfterHandshake({T(10, 1001, kAck, "abc"), T(20, 1004, kAck, "def")}));
  std::string file = CaptureFile(Format::Pcapng, LinkTypeOf(Framing::Raw), packets);
  // The last block's length, past anything a capture holds.
  const std::size_t last_block = file.size() - (12 + 20 + 40 + 3 + 1);
  ASSERT_EQ(file[last_block], '\x06');
  file.replace(last_block + 4, 4, "\xF0\xFF\xFF\x7F");
  TempDir dir;
  const std::string path = dir.File("damaged");
  WriteFile(path, file);
  const Played played = PlayFile(path);
  EXPECT_EQ(played.events,
            (std::vector<std::string>{kOpen, "+0.010000 #1 server data terminal \"abc\""}));
  ASSERT_TRUE(played.failure);
  EXPECT_THAT(*played.failure, StartsWith(path + ": packet 5 could not be read: "));
  EXPECT_TRUE(played.warnings.empty());
}

TEST(CaptureSource, AnUnknownLinkTypeIsRefusedByName) {
  TempDir dir;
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
  std::string contents;
  std::string error;  // after the path: how the message begins
};

class NotASite : public ::testing::TestWithParam<NeitherRow> {};

TEST_P(NotASite, IsRefusedNamingTheFileAndWhy) {
  TempDir dir;
  const std::string path = dir.File("file");
  WriteFile(path, GetParam().contents);
  const replay::Opened opened = replay::OpenSource(path, {});
  EXPECT_FALSE(opened.source);
  EXPECT_THAT(opened.error, StartsWith(path + GetParam().error));
}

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

TEST(CaptureSource, AFileThatIsNotThereSaysSo) {
  const replay::Opened opened = replay::OpenSource("/nonexistent/site.pcap", {});
  EXPECT_FALSE(opened.source);
  EXPECT_EQ(opened.error, "/nonexistent/site.pcap could not be opened: No such file or directory");
}

}  // namespace
