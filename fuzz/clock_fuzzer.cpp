// Both clock converters over any text. Hex to date-time: the date-time names a day of the
// terminal's calendar, adds back up to the value the hex text stands for, and converts back to
// the same value. Date-time to hex (the input cut like the window cuts its field: characters
// 1-8 the date, the rest the time): the value the C library's strtol and wrapping 32-bit
// arithmetic give.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frames/terminal_clock.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kMinute = 60;
constexpr uint32_t kHour = 3600;
constexpr uint32_t kDay = 86400;
constexpr uint32_t kMonth = 2678400;
constexpr uint32_t kYear = 32140800;

// The digit a clock hex text character stands for (see HexTextToBytes); a missing one is 0.
unsigned ReferenceDigit(unsigned char c) {
  if (std::isxdigit(c)) {
    const char digit[2] = {static_cast<char>(c), '\0'};
    return static_cast<unsigned>(std::strtoul(digit, nullptr, 16));
  }
  return c > '9' ? (c + 9u) % 16 : c % 16u;
}

uint32_t ReferenceClockValue(std::string_view hex) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = value * 16 + (i < hex.size() ? ReferenceDigit(static_cast<unsigned char>(hex[i])) : 0);
  }
  return value;
}

std::string HexOf(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

bool AllDigits(const std::string& text) {
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Characters [offset, offset + size) of text, copied into a zero-filled area and read by strtol.
long PieceValue(std::string_view text, std::size_t offset, std::size_t size) {
  char area[10] = {};
  if (offset < text.size()) {
    const std::string_view piece = text.substr(offset, size);
    std::memcpy(area, piece.data(), piece.size());
  }
  return std::strtol(area, nullptr, 10);
}

void CheckHexToText(std::string_view hex) {
  const uint32_t value = ReferenceClockValue(hex);
  const ClockText text = ClockHexToText(hex);
  FUZZ_CHECK(text.date.size() == 8 && AllDigits(text.date));
  FUZZ_CHECK(text.time.size() == 6 && AllDigits(text.time));
  const unsigned year = std::stoul(text.date.substr(0, 4));
  const unsigned month = std::stoul(text.date.substr(4, 2));
  const unsigned day = std::stoul(text.date.substr(6, 2));
  const unsigned hour = std::stoul(text.time.substr(0, 2));
  const unsigned minute = std::stoul(text.time.substr(2, 2));
  const unsigned second = std::stoul(text.time.substr(4, 2));
  FUZZ_CHECK(year >= 2000 && year <= 2133);
  FUZZ_CHECK(month >= 1 && month <= 12);
  FUZZ_CHECK(day >= 1 && day <= 31);
  FUZZ_CHECK(hour <= 23 && minute <= 59 && second <= 59);
  const uint64_t seconds = uint64_t{year - 2000} * kYear + uint64_t{month - 1} * kMonth +
                           uint64_t{day - 1} * kDay + uint64_t{hour} * kHour +
                           uint64_t{minute} * kMinute + second;
  FUZZ_CHECK(seconds == value);
  const std::string back = ClockTextToHex(text.date, text.time);
  FUZZ_CHECK(back == HexOf(value));

  // Eight hex digits come back as they were, in upper case.
  if (hex.size() >= 8) {
    std::string digits(hex.substr(0, 8));
    bool all_hex = true;
    for (char& c : digits) {
      all_hex = all_hex && std::isxdigit(static_cast<unsigned char>(c));
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (all_hex) FUZZ_CHECK(back == digits);
  }
}

void CheckTextToHex(std::string_view date, std::string_view time) {
  long year = PieceValue(date, 0, 4);
  long month = PieceValue(date, 4, 2);
  long day = PieceValue(date, 6, 2);
  year -= year >= 2000 ? 2000 : 1900;
  if (month > 0) month -= 1;
  if (day > 0) day -= 1;
  const auto wrap = [](long v) { return static_cast<uint32_t>(v); };
  const uint32_t value = wrap(PieceValue(time, 4, 2)) + wrap(PieceValue(time, 2, 2)) * kMinute +
                         wrap(PieceValue(time, 0, 2)) * kHour + wrap(day) * kDay +
                         wrap(month) * kMonth + wrap(year) * kYear;
  FUZZ_CHECK(ClockTextToHex(date, time) == HexOf(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsBytes(data, size);
  CheckHexToText(text);
  const std::string_view date = text.substr(0, 8);
  const std::string_view time = size > 8 ? text.substr(8) : std::string_view{};
  CheckTextToHex(date, time);
  return 0;
}
