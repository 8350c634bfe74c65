#pragma once
// One captured packet down to its TCP segment: the link layer (Ethernet with 802.1Q/802.1ad tags,
// stacked or not; Linux cooked v1 and v2; raw IP; BSD loopback), then IPv4 or IPv6 (skipping the
// IPv6 extension headers a segment may carry), then TCP. Pure: no I/O, no libpcap; the segment's
// payload points into the packet.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace replay {

// The link layers a site is played from (what tcpdump, Wireshark and the console write).
enum class LinkLayer {
  Ethernet,      // DLT_EN10MB
  LinuxCooked,   // DLT_LINUX_SLL: tcpdump -i any
  LinuxCooked2,  // DLT_LINUX_SLL2: tcpdump -i any since libpcap 1.10
  RawIp,         // DLT_RAW: IPv4 or IPv6 by the version nibble (the console's own captures)
  RawIpv4,       // DLT_IPV4
  RawIpv6,       // DLT_IPV6
  Null,          // DLT_NULL: a 4-byte address family in the capturing host's order
  Loop,          // DLT_LOOP: the same in network order
};

struct Endpoint {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// "10.0.0.9:4000", "[2001:db8::9]:4000".
std::string EndpointText(const Endpoint& endpoint);

enum TcpFlags : std::uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10 };

struct TcpSegment {
  Endpoint source;
  Endpoint destination;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0;
  std::string_view payload;  // the captured bytes of the payload
  // The payload's length as the IP header gives it: more than payload.size() when the capture
  // kept only the start of the packet (its snapshot length), so the rest is known to be lost.
  std::uint32_t payload_length = 0;
};

enum class Decoded {
  Tcp,
  NotTcp,  // another protocol, an IP fragment, or a packet too short to hold its headers
};

// Reads packet (the captured bytes) as link says; on Decoded::Tcp, *segment is filled.
Decoded DecodePacket(LinkLayer link, std::string_view packet, TcpSegment* segment);

}  // namespace replay
