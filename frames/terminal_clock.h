#pragma once
// The terminal's clock as it travels in frames: eight hex digits of an unsigned 32-bit count of
// seconds since 2000-01-01 00:00:00 on the terminal's calendar, where every month has 31 days
// and every year 12 months.
#include <cstddef>
#include <string>
#include <string_view>

// Reads count hex characters from source as (count + 1) / 2 bytes and writes them to dest,
// followed by one zero byte; dest must hold (count + 1) / 2 + 1 bytes. Characters are not
// checked: each one gives the low four bits of its (shifted) code, so '0'-'9', 'A'-'F' and
// 'a'-'f' read as usual and anything else reads as some digit.
void HexTextToBytes(unsigned char* dest, const char* source, std::size_t count);

struct ClockText {
  std::string date;  // YYYYMMDD
  std::string time;  // hhmmss
};

// Uses the first eight characters of hex; missing ones count as digit 0.
ClockText ClockHexToText(std::string_view hex);

// The clock value of a date (YYYYMMDD, first 8 characters used) and a time (hhmmss, first 6
// characters used) as eight uppercase hex digits. Each field is read as a number the way C's
// atol does, so a field that is not a number counts as 0.
std::string ClockTextToHex(std::string_view date, std::string_view time);
