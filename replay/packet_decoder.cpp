#include "replay/packet_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace replay {

namespace {

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;
constexpr std::uint8_t kProtoTcp = 6;

std::uint16_t Get16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Get32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Decoded DecodeTcp(std::string_view tcp, std::uint32_t declared, TcpSegment* segment) {
  // declared: the TCP header and payload as the IP header gives their length.
  if (tcp.size() < 20) return Decoded::NotTcp;
  const unsigned char* p = Bytes(tcp);
  const std::size_t header = static_cast<std::size_t>(p[12] >> 4) * 4;
  if (header < 20 || header > tcp.size() || header > declared) return Decoded::NotTcp;
  segment->source.port = Get16(p);
  segment->destination.port = Get16(p + 2);
  segment->seq = Get32(p + 4);
  segment->ack = Get32(p + 8);
  segment->flags = p[13];
  segment->payload_length = declared - static_cast<std::uint32_t>(header);
  segment->payload =
      tcp.substr(header, std::min<std::size_t>(segment->payload_length, tcp.size() - header));
  return Decoded::Tcp;
}

Decoded DecodeIpv4(std::string_view ip, TcpSegment* segment) {
  if (ip.size() < 20) return Decoded::NotTcp;
  const unsigned char* p = Bytes(ip);
  if ((p[0] >> 4) != 4) return Decoded::NotTcp;
  const std::size_t header = static_cast<std::size_t>(p[0] & 0xF) * 4;
  const std::size_t total = Get16(p + 2);
  if (header < 20 || header > ip.size() || total < header) return Decoded::NotTcp;
  const std::uint16_t fragment = Get16(p + 6);
  if ((fragment & 0x3FFF) != 0) return Decoded::NotTcp;  // more fragments, or not the first
  if (p[9] != kProtoTcp) return Decoded::NotTcp;
  segment->source = Endpoint{};
  segment->destination = Endpoint{};
  std::memcpy(segment->source.address.data(), p + 12, 4);
  std::memcpy(segment->destination.address.data(), p + 16, 4);
  // Ethernet pads short frames: the IP length says where the packet ends.
  const std::string_view rest = ip.substr(header, std::min(total, ip.size()) - header);
  return DecodeTcp(rest, static_cast<std::uint32_t>(total - header), segment);
}

Decoded DecodeIpv6(std::string_view ip, TcpSegment* segment) {
  if (ip.size() < 40) return Decoded::NotTcp;
  const unsigned char* p = Bytes(ip);
  if ((p[0] >> 4) != 6) return Decoded::NotTcp;
  std::size_t payload = Get16(p + 4);
  if (payload == 0) payload = ip.size() - 40;  // a jumbogram: the captured bytes
  segment->source = Endpoint{true, {}, 0};
  segment->destination = Endpoint{true, {}, 0};
  std::memcpy(segment->source.address.data(), p + 8, 16);
  std::memcpy(segment->destination.address.data(), p + 24, 16);
  std::uint8_t next = p[6];
  std::size_t at = 40;
  std::size_t end = 40 + payload;
  // The extension headers a segment may carry; a fragment header makes it not a whole segment.
  for (int headers = 0; next != kProtoTcp; ++headers) {
    if (headers == 8 || at + 8 > ip.size()) return Decoded::NotTcp;
    std::size_t length = 0;
    switch (next) {
      case 0:   // hop-by-hop options
      case 43:  // routing
      case 60:  // destination options
        length = (std::size_t{p[at + 1]} + 1) * 8;
        break;
      case 51:  // authentication
        length = (std::size_t{p[at + 1]} + 2) * 4;
        break;
      default:  // 44 a fragment, 59 nothing follows, another protocol
        return Decoded::NotTcp;
    }
    next = p[at];
    at += length;
    if (at > end) return Decoded::NotTcp;
  }
  if (at > ip.size()) return Decoded::NotTcp;
  const std::string_view rest = ip.substr(at, std::min(end, ip.size()) - at);
  return DecodeTcp(rest, static_cast<std::uint32_t>(end - at), segment);
}

Decoded DecodeIp(std::string_view ip, TcpSegment* segment) {
  if (ip.empty()) return Decoded::NotTcp;
  switch (Bytes(ip)[0] >> 4) {
    case 4:
      return DecodeIpv4(ip, segment);
    case 6:
      return DecodeIpv6(ip, segment);
    default:
      return Decoded::NotTcp;
  }
}

// From an Ethernet type on: VLAN tags (stacked or not) are stepped over.
Decoded DecodeEtherType(std::uint16_t type, std::string_view rest, TcpSegment* segment) {
  while (type == kEtherVlan || type == kEtherQinQ || type == kEtherQinQOld) {
    if (rest.size() < 4) return Decoded::NotTcp;
    type = Get16(Bytes(rest) + 2);
    rest.remove_prefix(4);
  }
  if (type == kEtherIpv4) return DecodeIpv4(rest, segment);
  if (type == kEtherIpv6) return DecodeIpv6(rest, segment);
  return Decoded::NotTcp;
}

}  // namespace

namespace {

// An IPv6 address as text, the way the C library's inet_ntop writes it on Linux: groups in
// lowercase hex without leading zeros, the longest run of two or more zero groups (the first of
// equals) as "::", and an IPv4 address inside one (::a.b.c.d, ::ffff:a.b.c.d) in dotted form.
// Written out so that every platform gives the same text.
std::string Ipv6Text(const std::array<std::uint8_t, 16>& a) {
  unsigned words[8];
  for (int i = 0; i < 8; ++i) words[i] = (unsigned{a[2 * i]} << 8) | a[2 * i + 1];
  int best = -1, best_length = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j;
  }
  if (best_length < 2) best = -1;
  std::string text;
  char group[16];
  for (int i = 0; i < 8; ++i) {
    if (best >= 0 && i >= best && i < best + best_length) {
      if (i == best) text += ':';
      continue;
    }
    if (i != 0) text += ':';
    if (i == 6 && best == 0 &&
        (best_length == 6 || (best_length == 7 && words[7] != 1) ||
         (best_length == 5 && words[5] == 0xffff))) {
      std::snprintf(group, sizeof group, "%u.%u", a[12], a[13]);
      text += group;
      std::snprintf(group, sizeof group, ".%u.%u", a[14], a[15]);
      text += group;
      return text;
    }
    std::snprintf(group, sizeof group, "%x", words[i]);
    text += group;
  }
  if (best >= 0 && best + best_length == 8) text += ':';
  return text;
}

}  // namespace

std::string EndpointText(const Endpoint& endpoint) {
  std::string text;
  if (endpoint.ipv6) {
    text = '[';
    text += Ipv6Text(endpoint.address);
    text += ']';
  } else {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(endpoint.address[static_cast<std::size_t>(i)]);
    }
  }
  text += ':';
  text += std::to_string(endpoint.port);
  return text;
}

Decoded DecodePacket(LinkLayer link, std::string_view packet, TcpSegment* segment) {
  switch (link) {
    case LinkLayer::Ethernet:
      if (packet.size() < 14) return Decoded::NotTcp;
      return DecodeEtherType(Get16(Bytes(packet) + 12), packet.substr(14), segment);
    case LinkLayer::LinuxCooked:
      if (packet.size() < 16) return Decoded::NotTcp;
      return DecodeEtherType(Get16(Bytes(packet) + 14), packet.substr(16), segment);
    case LinkLayer::LinuxCooked2:
      if (packet.size() < 20) return Decoded::NotTcp;
      return DecodeEtherType(Get16(Bytes(packet)), packet.substr(20), segment);
    case LinkLayer::RawIp:
      return DecodeIp(packet, segment);
    case LinkLayer::RawIpv4:
      return DecodeIpv4(packet, segment);
    case LinkLayer::RawIpv6:
      return DecodeIpv6(packet, segment);
    case LinkLayer::Null:
    case LinkLayer::Loop:
      // The family's number differs between systems (AF_INET6 is 10, 24, 28 or 30): the IP
      // version nibble says as much and is the same everywhere.
      if (packet.size() < 4) return Decoded::NotTcp;
      return DecodeIp(packet.substr(4), segment);
  }
  return Decoded::NotTcp;
}

}  // namespace replay
