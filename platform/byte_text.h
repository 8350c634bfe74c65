#pragma once
// Byte and text helpers that the display, the log and the code page conversion share, each
// written once: the hex digits and the hex renderer, the sixteen-byte vector type the fast
// paths use, the ASCII test and the UTF-8 validator. Plain C++, no Qt.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The sixteen hex digits, uppercase.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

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
std::size_t AsciiRun(std::string_view bytes);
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
Utf8Char DecodeUtf8(const char* p, std::size_t left);
