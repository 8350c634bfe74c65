#pragma once
// Hexadecimal digits, written and read, for every hex text of both programs (the hex memo, the
// log's hex= field, \xHH escapes, CRC texts, vorn-terminal's reports and commands).
#include <string>

// The sixteen hex digits, uppercase: what every hex text is written with.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The two digits of a byte, high first ("7F"), appended to out.
inline void AppendHexByte(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// The value of a hex digit, read in either case ('a' and 'A' are 10); -1 for any other
// character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
