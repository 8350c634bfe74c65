/*
 * Checks the sign and the digits by hand, then lets from_chars convert them and catch values
 * beyond 64 bits.
 */
#include "terminal/whole_number.h"

#include <charconv>

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, Sign sign) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!text.empty() && (text.front() == '+' || negative)) {
    if (sign == Sign::Refused) return std::nullopt;
    // from_chars takes no plus, so "+5" goes on as "5"; a sign alone leaves nothing and is
    // refused, as is "--5", whose second minus is no digit.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes the minus itself, so the most negative value parses too.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}
