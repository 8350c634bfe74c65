/*
 * Reads four decimal parts strictly from left to right, consuming the text as it goes, so anything
 * left over refuses the whole.
 */
#include "notation/dotted_ipv4.h"

std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // Refuses a fourth digit, which keeps value at 999 or less, and any digit after a leading 0.
      if (digits == 3 || (digits == 1 && text[0] == '0')) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(text[digits++] - '0');
    }
    if (digits == 0 || value > 255) return std::nullopt;
    address = address << 8 | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}
