/*
 * Converts the clock between eight hex digits and decimal date and time text, treating the value
 * as mixed-radix digits with fixed-length months and years. One direction divides the remainder
 * down from years to seconds; the other multiplies the fields by the same constants and adds them,
 * so text made by the first converts back to the same value. Neither direction rejects input.
 */
#include "frames/terminal_clock.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t kMinute = 60;
constexpr uint32_t kHour = 60 * kMinute;
constexpr uint32_t kDay = 24 * kHour;
constexpr uint32_t kMonth = 31 * kDay;
constexpr uint32_t kYear = 12 * kMonth;

unsigned HexDigit(unsigned char c) {
  // Adding 0x39 puts a letter's value in the low four bits: 'A' 0x41 becomes 0x7A and 'a' 0x61
  // becomes 0x9A, both giving 10.
  if (c > 0x39) c = static_cast<unsigned char>(c + 0x39);
  return c & 0x0F;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The field of text at [offset, offset + size) read as C's atol reads it. Characters past the
// end of text are zero bytes and end the number.
int32_t FieldValue(std::string_view text, std::size_t offset, std::size_t size) {
  // substr throws when the offset is past the end, so a short text gets an empty field, which
  // reads as 0.
  std::string_view field = offset < text.size() ? text.substr(offset, size) : std::string_view{};
  std::size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int32_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

void HexTextToBytes(unsigned char* dest, const char* source, std::size_t count) {
  const std::size_t bytes = (count + 1) / 2;
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned high = HexDigit(static_cast<unsigned char>(source[2 * i]));
    // With an odd count the last byte has no low digit of its own; we take it as 0.
    const unsigned low =
        2 * i + 1 < count ? HexDigit(static_cast<unsigned char>(source[2 * i + 1])) : 0;
    dest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  dest[bytes] = 0;
}

ClockText ClockHexToText(std::string_view hex) {
  char digits[8] = {};
  // Unfilled places stay zero bytes, which HexDigit reads as 0, so "1" counts as "10000000".
  for (std::size_t i = 0; i < 8 && i < hex.size(); ++i) digits[i] = hex[i];
  unsigned char bytes[5];
  HexTextToBytes(bytes, digits, 8);
  uint32_t r = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
               uint32_t{bytes[3]};

  // The largest 32-bit value gives 2000 + 133, so the year always has four digits.
  const unsigned year = 2000 + r / kYear;
  r %= kYear;
  const unsigned month = 1 + r / kMonth;
  r %= kMonth;
  const unsigned day = 1 + r / kDay;
  r %= kDay;
  const unsigned hour = r / kHour;
  r %= kHour;
  const unsigned minute = r / kMinute;
  const unsigned second = r % kMinute;

  char date[16];
  char time[16];
  std::snprintf(date, sizeof date, "%04u%02u%02u", year, month, day);
  std::snprintf(time, sizeof time, "%02u%02u%02u", hour, minute, second);
  return {date, time};
}

std::string ClockTextToHex(std::string_view date, std::string_view time) {
  int32_t year = FieldValue(date, 0, 4);
  int32_t month = FieldValue(date, 4, 2);
  int32_t day = FieldValue(date, 6, 2);
  const int32_t hour = FieldValue(time, 0, 2);
  const int32_t minute = FieldValue(time, 2, 2);
  const int32_t second = FieldValue(time, 4, 2);

  // 1999 and 2099 both become 99, and ClockHexToText reads that back as 2099.
  year -= year >= 2000 ? 2000 : 1900;
  if (month > 0) --month;
  if (day > 0) --day;

  // Out-of-range fields (a year before 1900, a month of 0, hour 99) simply wrap modulo 2^32.
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  // 20000201 and 000001 give one month plus one second, 2678401, written as 0028DE81.
  const uint32_t value = u(second) + u(minute) * kMinute + u(hour) * kHour + u(day) * kDay +
                         u(month) * kMonth + u(year) * kYear;

  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                (value >> 8) & 0xFFu, value & 0xFFu);
  return text;
}
