/*
 * Turns field text into a 32-bit integer. Parse skips leading blanks and picks hexadecimal or
 * decimal by the prefix; both routes report failure as an empty optional, which StrToInt turns
 * into an EConvertError quoting the text as given, blanks included.
 */
#include "platform/int_conversion.h"

#include <cstdint>
#include <optional>

#include "notation/hex_digits.h"
#include "notation/whole_number.h"

namespace {

// Any 32-bit pattern is accepted and read as two's complement: $FFFFFFFF is -1.
std::optional<int32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Checked after each digit, so value stays below 36 bits and cannot wrap: $100000000 is
    // refused at its ninth digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::optional<int32_t> Parse(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.remove_prefix(i);
  if (text.empty()) return std::nullopt;

  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return ParseHex(text.substr(1));
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text.substr(2));
  }
  return ParseWholeNumber<int32_t>(text, Sign::Allowed);
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  if (const auto value = Parse(text)) return *value;
  AnsiString message = "'";
  message += text;
  message += "' is not a valid integer value";
  throw EConvertError(std::move(message));
}
