/*
 * Builds capture files in memory for the replay tests and turns what a replay source reports into
 * lines of text to compare. IpPacket or UdpPacket makes an IP packet, Framed puts a link header
 * before it, and CaptureFile or PcapngSection wraps such packets in a file's structure, which
 * WriteFile stores. The link type given to the file has to fit the framing, and LinkTypeOf
 * supplies it. On the way back, PlayAll drains a source and describes each event.
 */
#include "capture_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace replay_test {

namespace {

// Big-endian, as packet headers need it: 0x86DD becomes 86 DD. The casts keep the low eight bits.
void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}
// Little-endian, as the files below are written.
void Le16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
// The low half goes first, so 0xA1B2C3D4 becomes D4 C3 B2 A1.
void Le32(std::string& out, std::uint32_t v) {
  Le16(out, static_cast<std::uint16_t>(v));
  Le16(out, static_cast<std::uint16_t>(v >> 16));
}

// The groups of an IPv6 address's text on one side of "::" (none for an empty side).
bool Ipv6Groups(const std::string& text, std::vector<std::uint16_t>& groups) {
  // An empty side is valid, as in "::1", where nothing stands before the gap.
  if (text.empty()) return true;
  std::size_t at = 0;
  for (;;) {
    // find gives npos after the last colon, and min turns that into the end of the text.
    const std::size_t end = std::min(text.find(':', at), text.size());
    const std::string group = text.substr(at, end - at);
    // The empty check also refuses a trailing colon: "1:" leaves an empty second group. At most
    // four hex digits get through, so stoul cannot throw and the value fits 16 bits.
    if (group.empty() || group.size() > 4 ||
        group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    groups.push_back(static_cast<std::uint16_t>(std::stoul(group, nullptr, 16)));
    if (end == text.size()) return true;
    at = end + 1;
  }
}

// The bytes of a dotted IPv4 or an IPv6 address (hex groups, at most one "::"), read here
// rather than by the system, whose readers differ between the platforms the tests run on.
std::string Address(const std::string& text, bool* ipv6) {
  *ipv6 = text.find(':') != std::string::npos;
  std::string bytes;
  if (!*ipv6) {
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      const std::size_t end = std::min(text.find('.', at), text.size());
      const std::string part = text.substr(at, end - at);
      // The length and digit checks come before stoi, which would throw its own exceptions. The
      // last condition wants the first three parts to end at a dot and the fourth at the end of
      // the text, so three parts or five are refused.
      if (part.empty() || part.size() > 3 ||
          part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255 ||
          (i < 3) == (end == text.size()))
        throw std::invalid_argument("not an address: " + text);
      bytes.push_back(static_cast<char>(std::stoi(part)));
      at = end + 1;
    }
    return bytes;
  }
  const std::size_t gap = text.find("::");
  std::vector<std::uint16_t> head, tail;
  // The second search starts one character after the first match, so ":::" is refused too.
  const bool read = gap == std::string::npos ? Ipv6Groups(text, head)
                                             : text.find("::", gap + 1) == std::string::npos &&
                                                   Ipv6Groups(text.substr(0, gap), head) &&
                                                   Ipv6Groups(text.substr(gap + 2), tail);
  // Without "::" there must be exactly eight groups. With it there are at most seven, so the gap
  // stands for at least one zero group.
  if (!read || (gap == std::string::npos ? head.size() != 8 : head.size() + tail.size() > 7))
    throw std::invalid_argument("not an address: " + text);
  // The gap is filled with zeros: "fe80::1" has one group on each side, so head grows to seven and
  // the tail makes it eight, 16 bytes in all.
  head.resize(8 - tail.size(), 0);
  head.insert(head.end(), tail.begin(), tail.end());
  for (std::uint16_t group : head) Put16(bytes, group);
  return bytes;
}

// Counts from the start of the string, so the string itself has to begin on a four-byte boundary
// of the file.
void Pad4(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

}  // namespace

// The source address picks the IP version, and hop_by_hop matters for IPv6 alone. The checksums
// are left at zero, so a reader that verifies them would refuse these packets.
std::string IpPacket(const Segment& segment, bool hop_by_hop) {
  bool ipv6 = false;
  bool destination_ipv6 = false;
  const std::string source = Address(segment.source, &ipv6);
  const std::string destination = Address(segment.destination, &destination_ipv6);
  std::string tcp;
  Put16(tcp, segment.source_port);
  Put16(tcp, segment.destination_port);
  Put32(tcp, segment.seq);
  Put32(tcp, segment.ack);
  // The header length in four-byte words, in the upper half of the byte: 5 words are 20 bytes, so
  // no options.
  tcp.push_back(static_cast<char>(5 << 4));
  tcp.push_back(static_cast<char>(segment.flags));
  Put16(tcp, 0xFFFF);  // window
  Put16(tcp, 0);       // checksum
  Put16(tcp, 0);       // urgent
  tcp += segment.payload;

  std::string ip;
  if (!ipv6) {
    // Version 4 and a header of 5 words, 20 bytes.
    ip.push_back(0x45);
    ip.push_back(0);
    // The IPv4 length includes its own header: 40 for a segment without payload. It has 16 bits,
    // so the payload may be at most 65495 bytes.
    Put16(ip, static_cast<std::uint16_t>(20 + tcp.size()));
    Put32(ip, 0x00004000);  // id 0, don't fragment
    ip.push_back(64);
    ip.push_back(6);
    Put16(ip, 0);
    return ip + source + destination + tcp;
  }
  std::string extension;
  // Eight bytes: TCP (6) follows, no further eight-byte units, then a padding option with four
  // zero bytes. The length is passed because the literal contains zeros.
  if (hop_by_hop) extension = std::string("\x06\x00\x01\x04\x00\x00\x00\x00", 8);  // PadN
  Put32(ip, 0x60000000);
  // Unlike IPv4's, this length leaves out the fixed 40-byte header but counts the extension: 28
  // with it and no payload.
  Put16(ip, static_cast<std::uint16_t>(extension.size() + tcp.size()));
  // 0 announces the hop-by-hop header, which in turn names TCP. Otherwise TCP is named here.
  ip.push_back(hop_by_hop ? 0 : 6);
  ip.push_back(64);
  return ip + source + destination + extension + tcp;
}

// A packet that is not TCP: protocol 17, with a total length of 28 for the 20-byte IP header and a
// bare 8-byte UDP header.
std::string UdpPacket() {
  std::string ip;
  ip.push_back(0x45);
  ip.push_back(0);
  Put16(ip, 28);
  Put32(ip, 0);
  ip.push_back(64);
  ip.push_back(17);
  Put16(ip, 0);
  Put32(ip, 0x0A000009);
  Put32(ip, 0x0A000001);
  Put16(ip, 53);
  Put16(ip, 53);
  Put16(ip, 8);
  Put16(ip, 0);
  return ip;
}

// The link-layer numbers that capture files carry. Both Ethernet framings share one, because VLAN
// tags are part of the frame itself.
std::uint32_t LinkTypeOf(Framing framing) {
  switch (framing) {
    case Framing::Ethernet:
    case Framing::EthernetTwoVlans:
      return 1;
    case Framing::LinuxCooked:
      return 113;
    case Framing::LinuxCooked2:
      return 276;
    case Framing::Raw:
      return 101;
    case Framing::Ipv4:
      return 228;
    case Framing::Ipv6:
      return 229;
    case Framing::Null:
      return 0;
    case Framing::Loop:
      return 108;
  }
  return 0;
}

std::string Framed(Framing framing, const std::string& ip) {
  // The version is the upper half of the first byte: 0x60 gives 6, 0x45 gives 4. Anything but 6,
  // an empty packet included, is framed as IPv4.
  const bool ipv6 = !ip.empty() && (static_cast<unsigned char>(ip[0]) >> 4) == 6;
  const std::uint16_t ether_type = ipv6 ? 0x86DD : 0x0800;
  std::string out;
  switch (framing) {
    case Framing::Ethernet:
    case Framing::EthernetTwoVlans:
      out = std::string("\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x09", 12);
      // Each tag is a type and an identifier, the outer one first. They add 8 bytes, so the IP
      // packet starts at byte 22 instead of 14.
      if (framing == Framing::EthernetTwoVlans) {
        Put16(out, 0x88A8);  // the service tag
        Put16(out, 100);
        Put16(out, 0x8100);  // the customer tag
        Put16(out, 200);
      }
      Put16(out, ether_type);
      // A 40-byte packet makes a frame of 54 bytes and gets 6 zeros after it, so a reader has to
      // take the payload's end from the IP length, not from the frame.
      out += ip;
      while (out.size() < 60) out.push_back('\0');  // the padding short frames get
      return out;
    case Framing::LinuxCooked:
      Put16(out, 0);  // sent to us
      Put16(out, 1);  // ARPHRD_ETHER
      Put16(out, 6);
      // The address field has eight bytes whatever the address length, so the six-byte address is
      // followed by two zeros. The header comes to 16 bytes.
      out += std::string("\x02\x00\x00\x00\x00\x09\x00\x00", 8);
      Put16(out, ether_type);
      return out + ip;
    case Framing::LinuxCooked2:
      // In this version the protocol stands first instead of last, and the header has 20 bytes.
      Put16(out, ether_type);
      Put16(out, 0);     // reserved
      Put32(out, 2);     // interface index
      Put16(out, 1);     // ARPHRD_ETHER
      out.push_back(0);  // sent to us
      out.push_back(6);
      out += std::string("\x02\x00\x00\x00\x00\x09\x00\x00", 8);
      return out + ip;
    case Framing::Raw:
    case Framing::Ipv4:
    case Framing::Ipv6:
      return ip;
    case Framing::Null:
      Le32(out, ipv6 ? 30 : 2);  // AF_INET6 as macOS numbers it, in the writer's (little) order
      return out + ip;
    case Framing::Loop:
      Put32(out, ipv6 ? 24 : 2);  // as OpenBSD numbers it, in network order
      return out + ip;
  }
  return out;
}

std::string CaptureFile(Format format, std::uint32_t link_type,
                        const std::vector<Packet>& packets) {
  std::string out;
  if (format == Format::Pcap) {
    // This magic number announces times in seconds and microseconds, and its byte order tells the
    // reader that of the file.
    Le32(out, 0xA1B2C3D4);
    Le16(out, 2);
    Le16(out, 4);
    Le32(out, 0);
    Le32(out, 0);
    Le32(out, 262144);
    Le32(out, link_type);
    for (const Packet& p : packets) {
      // 1500000 microseconds are written as 1 and 500000.
      Le32(out, static_cast<std::uint32_t>(p.time_us / 1'000'000));
      Le32(out, static_cast<std::uint32_t>(p.time_us % 1'000'000));
      Le32(out, static_cast<std::uint32_t>(p.bytes.size()));
      // A wire_length of 0 means that the packet was captured whole. Any other value lets a test
      // present a packet as cut short.
      Le32(out, p.wire_length != 0 ? p.wire_length : static_cast<std::uint32_t>(p.bytes.size()));
      out += p.bytes;
    }
    return out;
  }
  // Section header, one interface (microsecond times by default), enhanced packet blocks.
  Le32(out, 0x0A0D0D0A);
  // The whole block: 16 bytes of fields and 12 for the type and the two lengths. The interface
  // block has 8 bytes of fields, hence its 20.
  Le32(out, 28);
  Le32(out, 0x1A2B3C4D);
  Le16(out, 1);
  Le16(out, 0);
  // All ones in both halves: the section's length is not given.
  Le32(out, 0xFFFFFFFF);
  Le32(out, 0xFFFFFFFF);
  Le32(out, 28);
  Le32(out, 1);
  Le32(out, 20);
  Le16(out, static_cast<std::uint16_t>(link_type));
  Le16(out, 0);
  Le32(out, 262144);
  Le32(out, 20);
  for (const Packet& p : packets) {
    std::string block;
    Le32(block, 0);  // the interface
    // The time is one 64-bit count split into two words, the high one first.
    Le32(block, static_cast<std::uint32_t>(static_cast<std::uint64_t>(p.time_us) >> 32));
    Le32(block, static_cast<std::uint32_t>(p.time_us));
    Le32(block, static_cast<std::uint32_t>(p.bytes.size()));
    Le32(block, p.wire_length != 0 ? p.wire_length : static_cast<std::uint32_t>(p.bytes.size()));
    block += p.bytes;
    Pad4(block);
    // Taken after the padding, which the block's length includes, while the captured length above
    // does not. The 12 bytes are the type and the length before and after the body.
    const auto size = static_cast<std::uint32_t>(block.size() + 12);
    Le32(out, 6);
    Le32(out, size);
    out += block;
    Le32(out, size);
  }
  return out;
}

namespace {

// The writer of one pcapng section, in its byte order.
class NgWriter {
 public:
  explicit NgWriter(ByteOrder order) : big_(order == ByteOrder::Big) {}
  void U16(std::string& out, std::uint16_t v) const {
    if (big_)
      Put16(out, v);
    else
      Le16(out, v);
  }
  void U32(std::string& out, std::uint32_t v) const {
    if (big_)
      Put32(out, v);
    else
      Le32(out, v);
  }
  // The order of the two halves follows the byte order as well: little-endian puts the low half
  // first.
  void U64(std::string& out, std::uint64_t v) const {
    U32(out, static_cast<std::uint32_t>(big_ ? v >> 32 : v));
    U32(out, static_cast<std::uint32_t>(big_ ? v : v >> 32));
  }
  // type, length, body (padded), length.
  void Block(std::string& out, std::uint32_t type, std::string body) const {
    Pad4(body);
    const auto size = static_cast<std::uint32_t>(body.size() + 12);
    U32(out, type);
    U32(out, size);
    out += body;
    U32(out, size);
  }

 private:
  bool big_;
};

}  // namespace

// Starts with its own section header, so sections of different byte order can be joined into one
// file. Packets refer to interfaces by their position in the list.
std::string PcapngSection(ByteOrder order, const std::vector<NgInterface>& interfaces,
                          const std::vector<NgPacket>& packets) {
  const NgWriter w(order);
  std::string out;
  std::string section;
  w.U32(section, 0x1A2B3C4D);
  w.U16(section, 1);
  w.U16(section, 0);
  w.U64(section, ~std::uint64_t{0});
  w.Block(out, 0x0A0D0D0A, section);
  for (const NgInterface& i : interfaces) {
    std::string body;
    w.U16(body, static_cast<std::uint16_t>(i.link_type));
    w.U16(body, 0);
    w.U32(body, 262144);
    // Option 9 holds the time resolution as a power of ten in one byte. It is left out for 6,
    // since microseconds are the default. The padding keeps the next option aligned.
    if (i.decimal_resolution != 6) {
      w.U16(body, 9);
      w.U16(body, 1);
      body.push_back(static_cast<char>(i.decimal_resolution));
      Pad4(body);
    }
    // Option 14: whole seconds that a reader adds to every time of this interface.
    if (i.offset_seconds != 0) {
      w.U16(body, 14);
      w.U16(body, 8);
      w.U64(body, static_cast<std::uint64_t>(i.offset_seconds));
    }
    w.U32(body, 0);  // end of options
    w.Block(out, 1, body);
  }
  std::string names;  // one IPv4 record, then the end of records
  w.U16(names, 1);
  // Four address bytes, the eight letters of the name and its closing zero, which is the literal's
  // own terminator.
  w.U16(names, 13);
  names += std::string("\x0A\x00\x00\x09terminal", 13);
  Pad4(names);
  w.U32(names, 0);
  w.Block(out, 4, names);
  for (const NgPacket& p : packets) {
    // at() throws for an interface that is not in the list, before anything of the packet is
    // written.
    const NgInterface& i = interfaces.at(p.interface);
    // The offset is taken off because the reader adds it again. At most one of the loops then
    // runs: 1500000 microseconds become 1500000000 ticks at resolution 9, and 1500 at resolution
    // 3, where anything below a millisecond is lost.
    std::int64_t ticks = (p.packet.time_us - i.offset_seconds * 1'000'000);
    for (int n = 6; n < i.decimal_resolution; ++n) ticks *= 10;
    for (int n = i.decimal_resolution; n < 6; ++n) ticks /= 10;
    const auto captured = static_cast<std::uint32_t>(p.packet.bytes.size());
    const std::uint32_t wire = p.packet.wire_length != 0 ? p.packet.wire_length : captured;
    std::string body;
    // A simple block has room for the wire length alone, so the packet's interface and time are
    // not stored.
    if (p.block == NgBlock::Simple) {
      w.U32(body, wire);
      w.Block(out, 3, body + p.packet.bytes);
      continue;
    }
    if (p.block == NgBlock::Enhanced) {
      w.U32(body, p.interface);
    } else {
      // The older packet block splits the same four bytes into a 16-bit interface and a drop
      // count. The fields after them are alike in both.
      w.U16(body, static_cast<std::uint16_t>(p.interface));
      w.U16(body, 0);  // drops
    }
    // The high word goes first in either byte order, so U64, which would swap the halves for
    // little-endian, does not fit here.
    w.U32(body, static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) >> 32));
    w.U32(body, static_cast<std::uint32_t>(ticks));
    w.U32(body, captured);
    w.U32(body, wire);
    w.Block(out, p.block == NgBlock::Enhanced ? 6 : 2, body + p.packet.bytes);
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& contents) {
  // Binary mode keeps Windows from writing a newline byte as two bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// The bytes between double quotes, printable ASCII as it is, \" \\ \t \n \r, every other byte
// \xHH, cut after max_bytes with "...": every byte of an event shows.
static std::string Shown(std::string_view bytes, std::size_t max_bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const bool cut = bytes.size() > max_bytes;
  // The limit counts input bytes, not the longer escaped text.
  if (cut) bytes = bytes.substr(0, max_bytes);
  std::string out = "\"";
  for (const char c : bytes) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into kDigits: 0xB0 is shown as \xB0.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out.push_back(c);
        } else {
          out += "\\x";
          out.push_back(kDigits[b >> 4]);
          out.push_back(kDigits[b & 0xF]);
        }
    }
  }
  if (cut) out += "...";
  out.push_back('"');
  return out;
}

std::string Describe(const replay::Event& event) {
  // Indexed by the value of the event's kind, so the order here has to follow the enum.
  static constexpr const char* kKinds[] = {"open", "data", "close", "reset"};
  char time[32];
  // The fraction keeps its leading zeros: 1000005 microseconds are shown as +1.000005.
  std::snprintf(time, sizeof time, "+%lld.%06lld",
                static_cast<long long>(event.time_us / 1'000'000),
                static_cast<long long>(event.time_us % 1'000'000));
  std::string text = std::string(time) + " #" + std::to_string(event.conversation) +
                     (event.link == replay::Link::Server ? " server " : " client ") +
                     kKinds[static_cast<int>(event.kind)] +
                     (event.side == replay::Side::Terminal ? " terminal" : " console");
  if (event.kind == replay::EventKind::Open) return text + " " + event.terminal;
  if (event.kind == replay::EventKind::Data) return text + " " + Shown(event.bytes, 200);
  return text;
}

Played PlayAll(replay::Source& source) {
  Played played;
  while (const auto event = source.Next()) played.events.push_back(Describe(*event));
  // Read after the last event, so that they cover the whole run.
  played.warnings = source.TakeWarnings();
  played.failure = source.Failure();
  played.counts = source.Counts();
  return played;
}

}  // namespace replay_test
