#pragma once
// Captures built byte by byte for the replay reader's tests: TCP segments in IPv4 or IPv6
// packets, under any link layer, written as pcap or pcapng as tcpdump and Wireshark write them.
// Checksums are left zero: no reader of a capture checks them.
#include <cstdint>
#include <string>
#include <vector>

#include "replay/replay_source.h"

namespace replay_test {

enum TcpFlag : std::uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10 };

struct Segment {
  std::string source;  // "10.0.0.9" or "2001:db8::9"
  std::uint16_t source_port = 0;
  std::string destination;
  std::uint16_t destination_port = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = kAck;
  std::string payload;
};

// The IP packet of a segment: IPv6 when the addresses are, with a hop-by-hop options header
// before the TCP header when hop_by_hop is set.
std::string IpPacket(const Segment& segment, bool hop_by_hop = false);
// A UDP datagram in IPv4, for the packets a reader counts and ignores.
std::string UdpPacket();

// The link layers, with the link type number a file gives each.
enum class Framing {
  Ethernet,
  EthernetTwoVlans,
  LinuxCooked,
  LinuxCooked2,
  Raw,
  Ipv4,
  Ipv6,
  Null,
  Loop
};
std::uint32_t LinkTypeOf(Framing framing);
std::string Framed(Framing framing, const std::string& ip_packet);

struct Packet {
  std::int64_t time_us = 0;  // since the epoch
  std::string bytes;
  std::uint32_t wire_length = 0;  // 0: bytes.size()
};

enum class Format { Pcap, Pcapng };
std::string CaptureFile(Format format, std::uint32_t link_type, const std::vector<Packet>& packets);

// pcapng as Wireshark writes a capture of several interfaces: one section of the given byte
// order, its interfaces (each with its link type, time resolution 10^-n s and offset in seconds
// as if_tsresol and if_tsoffset say them; resolution 6 and offset 0 are written as no option),
// a name resolution block (which a reader skips), then the packets, each in an enhanced,
// obsolete or simple packet block of its interface. Sections are put one after the other.
struct NgInterface {
  std::uint32_t link_type = 0;
  std::uint8_t decimal_resolution = 6;
  std::int64_t offset_seconds = 0;
};
enum class NgBlock { Enhanced, Obsolete, Simple };
struct NgPacket {
  std::uint32_t interface = 0;
  Packet packet;
  NgBlock block = NgBlock::Enhanced;
};
enum class ByteOrder { Little, Big };
std::string PcapngSection(ByteOrder order, const std::vector<NgInterface>& interfaces,
                          const std::vector<NgPacket>& packets);

void WriteFile(const std::string& path, const std::string& contents);

// Everything a source gives, one line per event: "+1.000000 #1 server open terminal
// 10.0.0.9:4000", "+1.001000 #1 server data console \"abc\"" (bytes escaped as
// in double quotes, \xHH for bytes outside printable ASCII, up to 200).
std::string Describe(const replay::Event& event);
struct Played {
  std::vector<std::string> events;
  std::vector<std::string> warnings;
  std::optional<std::string> failure;
  replay::SourceCounts counts;
};
Played PlayAll(replay::Source& source);

}  // namespace replay_test
