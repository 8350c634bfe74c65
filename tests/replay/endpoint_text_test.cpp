// Endpoints as the replay's lines write them: IPv6 in its shortest form, the same text on
// every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "replay/packet_decoder.h"

namespace {

replay::Endpoint Ipv6(const std::vector<std::uint16_t>& groups, std::uint16_t port) {
  replay::Endpoint e;
  e.ipv6 = true;
  for (std::size_t i = 0; i < 8; ++i) {
    e.address[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    e.address[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  e.port = port;
  return e;
}

TEST(EndpointText, WritesIpv4Dotted) {
  replay::Endpoint e;
  e.address = {10, 0, 255, 9};
  e.port = 4000;
  EXPECT_EQ(replay::EndpointText(e), "10.0.255.9:4000");
}

TEST(EndpointText, WritesIpv6InItsShortestForm) {
  struct Row {
    std::vector<std::uint16_t> groups;
    const char* text;
  };
  const Row rows[] = {
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 9}, "[2001:db8::9]:7"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "[::]:7"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "[::1]:7"},
      {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "[fe80::]:7"},
      // One zero group stays; of two equal runs the first is shortened.
      {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "[2001:db8:0:1:1:1:1:1]:7"},
      {{1, 0, 0, 2, 0, 0, 3, 4}, "[1::2:0:0:3:4]:7"},
      {{1, 0, 0, 2, 0, 0, 0, 4}, "[1:0:0:2::4]:7"},
      {{0xABCD, 0x00EF, 0, 0, 0, 0, 0, 0}, "[abcd:ef::]:7"},
      // IPv4 inside: mapped and compatible ones dotted, others not.
      {{0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0009}, "[::ffff:10.0.0.9]:7"},
      {{0, 0, 0, 0, 0, 0, 0x0a00, 0x0009}, "[::10.0.0.9]:7"},
      {{0, 0, 0, 0, 0, 0xfffe, 0x0a00, 0x0009}, "[::fffe:a00:9]:7"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(replay::EndpointText(Ipv6(row.groups, 7)), row.text) << row.text;
}

}  // namespace
