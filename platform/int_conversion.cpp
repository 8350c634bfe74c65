#include "platform/int_conversion.h"

#include <cstdint>
#include <optional>

#include "notation/hex_digits.h"

namespace {

std::optional<int32_t> ParseDecimal(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  // The magnitude may reach 2^31 for a negative number only.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Any 32-bit pattern is accepted and read as two's complement: $FFFFFFFF is -1.
std::optional<int32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(digit);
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
  if (text[0] == '+' || text[0] == '-') return ParseDecimal(text.substr(1), text[0] == '-');
  return ParseDecimal(text, false);
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  if (const auto value = Parse(text)) return *value;
  AnsiString message = "'";
  message += text;
  message += "' is not a valid integer value";
  throw EConvertError(std::move(message));
}
