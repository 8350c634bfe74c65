#pragma once
// The one rule for whole numbers as people type them, in both programs (vorn-terminal's command
// line and commands, the console's command line, the fault rules, the fields' decimal form):
// decimal digits, with a leading "+" or "-" only where the caller allows a sign; no blanks, no
// other base, nothing after the digits. Leading zeros are fine ("007" is 7). "-0" is no port and
// " 5" no count.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

enum class Sign { Refused, Allowed };

// nullopt for any other text, and for a value beyond Int's range (so an unsigned Int takes no
// minus, and "-0" neither).
template <std::integral Int = std::int64_t>
std::optional<Int> ParseWholeNumber(std::string_view text, Sign sign) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!text.empty() && (text.front() == '+' || negative)) {
    if (sign == Sign::Refused) return std::nullopt;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes the minus itself, so the most negative value parses too.
  const std::string_view number = negative ? text : digits;
  Int value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}
