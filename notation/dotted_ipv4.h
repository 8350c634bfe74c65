#pragma once
// An IPv4 address as both programs take it from people and write it (the console's client
// address, a fault rule's peer, vorn-terminal's --listen and --connect, the capture's packets
// and the Terminals view's order): dotted-decimal, four parts of one to three digits, each 0 to
// 255, apart by dots; nothing else. No leading zeros ("010"): other tools read them as octal,
// and an address has one spelling so texts that name it compare equal. Never a name lookup.
#include <cstdint>
#include <optional>
#include <string_view>

// The address as a number, first part highest ("10.0.0.1" is 0x0A000001); nullopt for any
// other text.
std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text);

inline bool IsDottedIPv4(std::string_view text) {
  return ParseDottedIPv4(text).has_value();
}
