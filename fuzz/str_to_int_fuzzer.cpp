// Field text to integer over any text: accepted or refused exactly as a reference built on the
// C library's strtoll and strtoull decides, with the same value, and the conversion error's
// message quoting the whole text. Also: whatever number the first four bytes make reads back
// from its printf texts.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/int_conversion.h"

namespace {

// True when is_digit accepts every character; an empty text passes too, so callers test for that
// first. The cast matters because the C library's character tests are undefined for negative
// values, which a plain char can hold.
bool AllOf(const std::string& digits, int (*is_digit)(int)) {
  for (const char c : digits) {
    if (!is_digit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<int32_t> ReferenceStrToInt(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  // Text that is empty or only blanks is refused here, so rest[0] below exists.
  if (start == std::string_view::npos) return std::nullopt;
  const std::string rest(text.substr(start));

  std::size_t prefix = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }
  if (prefix > 0) {
    const std::string digits = rest.substr(prefix);
    // strtoull alone would be too lenient: it takes blanks, a sign or a second 0x, and stops
    // quietly at the first character it can't read. Testing the digits first refuses "$-1" and
    // "0x12 ".
    if (digits.empty() || !AllOf(digits, std::isxdigit)) return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 16);
    // Hex covers the full 32 bits and wraps into the sign, so "$FFFFFFFF" is -1, while
    // "$100000000" is refused.
    if (errno == ERANGE || value > UINT32_MAX) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  const std::size_t sign = rest[0] == '+' || rest[0] == '-' ? 1 : 0;
  const std::string digits = rest.substr(sign);
  if (digits.empty() || !AllOf(digits, std::isdigit)) return std::nullopt;
  errno = 0;
  // Parsed together with its sign, so -2147483648 is accepted while 2147483648 is past INT32_MAX
  // and refused.
  const long long value = std::strtoll(rest.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void CheckAgainstReference(std::string_view text) {
  const std::optional<int32_t> expected = ReferenceStrToInt(text);
  try {
    const int32_t value = StrToInt(text);
    FUZZ_CHECK(expected.has_value());
    FUZZ_CHECK(value == *expected);
  } catch (const EConvertError& error) {
    FUZZ_CHECK(!expected.has_value());
    FUZZ_CHECK(error.Message() == "'" + std::string(text) + "' is not a valid integer value");
  }
}

// The hex forms print the bit pattern, so a negative value takes the wrap: -2 goes out as
// "$FFFFFFFE" and must come back as -2.
void CheckReadsBack(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  FUZZ_CHECK(StrToInt(text) == value);
  std::snprintf(text, sizeof text, " \t%+d", value);
  FUZZ_CHECK(StrToInt(text) == value);
  std::snprintf(text, sizeof text, "$%X", bits);
  FUZZ_CHECK(StrToInt(text) == value);
  std::snprintf(text, sizeof text, "0x%08x", bits);
  FUZZ_CHECK(StrToInt(text) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CheckAgainstReference(fuzz::AsBytes(data, size));
  if (size >= 4) {
    uint32_t bits;
    std::memcpy(&bits, data, 4);
    CheckReadsBack(static_cast<int32_t>(bits));
  }
  return 0;
}
