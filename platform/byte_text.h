#pragma once
// Byte and text helpers that the display, the log and the code page conversion share, each
// written once: the hex digits and the hex renderer, the sixteen-byte vector type the fast
// paths use, the ASCII test and the UTF-8 validator. Plain C++, no Qt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "notation/hex_digits.h"

// Sixteen bytes in the compiler's vector type (SSE2 on x86-64, NEON on ARM; g++ and clang both
// take it): the fast paths look at sixteen bytes at a time.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
inline Bytes16 Load16(const void* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

// Two uppercase hex digits a byte, no separator: 00 7F 80 FF gives "007F80FF".
std::string BytesToHexText(std::string_view bytes);
// The same written to dest, which has room for 2 * count characters; no terminating zero
// (the memo's storage takes the line as it is).
void BytesToHexText(char* dest, const char* bytes, std::size_t count);

// How many bytes at the start are ASCII (below 0x80); eight are checked at a time.
// Inline, as DecodeUtf8 below: both run once per run or character of decoded text.
inline std::size_t AsciiRun(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}
// True when every byte is ASCII: such text is the same in code page 949, Latin-1 and Unicode,
// and needs no decoding.
inline bool IsAsciiText(std::string_view bytes) {
  return AsciiRun(bytes) == bytes.size();
}

// The well-formed UTF-8 sequence at p (at most `left` bytes, at least one): its length and
// code point, or length 0 when the bytes there are not one (stray trail bytes, overlong forms,
// surrogates and values past U+10FFFF included). An ASCII byte is a sequence of one.
struct Utf8Char {
  std::size_t length = 0;
  char32_t code = 0;
};
inline Utf8Char DecodeUtf8(const char* text, std::size_t left) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned lead = p[0];
  const auto trail = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return i < left && p[i] >= low && p[i] <= high;
  };
  if (lead < 0x80) return {1, static_cast<char32_t>(lead)};
  if (lead >= 0xC2 && lead <= 0xDF && trail(1)) {
    return {2, static_cast<char32_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F))};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const bool second = lead == 0xE0   ? trail(1, 0xA0)
                        : lead == 0xED ? trail(1, 0x80, 0x9F)
                                       : trail(1);
    if (second && trail(2)) {
      return {3,
              static_cast<char32_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F))};
    }
    return {};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const bool second = lead == 0xF0   ? trail(1, 0x90)
                        : lead == 0xF4 ? trail(1, 0x80, 0x8F)
                                       : trail(1);
    if (second && trail(2) && trail(3)) {
      return {4, static_cast<char32_t>(((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                       ((p[2] & 0x3F) << 6) | (p[3] & 0x3F))};
    }
  }
  return {};
}
