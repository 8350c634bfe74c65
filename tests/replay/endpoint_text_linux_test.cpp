// The replay writes IPv6 addresses itself, so that Windows gives the same text: here it is held
// to the C library's inet_ntop over addresses of every shape of zero runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "replay/packet_decoder.h"

TEST(EndpointText, AgreesWithInetNtop) {
  std::mt19937 random(31);
  for (int i = 0; i < 20000; ++i) {
    replay::Endpoint e;
    e.ipv6 = true;
    // Each group zero half the time, so every arrangement of zero runs comes up, and the
    // IPv4-in-IPv6 prefixes now and then.
    for (int g = 0; g < 8; ++g) {
      const unsigned value = random() % 2 == 0 ? 0 : random() % 0x10000;
      e.address[2 * g] = static_cast<std::uint8_t>(value >> 8);
      e.address[2 * g + 1] = static_cast<std::uint8_t>(value);
    }
    if (i % 7 == 0) {
      for (int b = 0; b < 10; ++b) e.address[b] = 0;
      e.address[10] = e.address[11] = i % 14 == 0 ? 0xff : 0;
    }
    char text[INET6_ADDRSTRLEN] = {};
    ASSERT_NE(inet_ntop(AF_INET6, e.address.data(), text, sizeof text), nullptr);
    ASSERT_EQ(replay::EndpointText(e), "[" + std::string(text) + "]:0");
  }
}
