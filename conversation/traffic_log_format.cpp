/*
 * Formats log text directly into a fixed-size buffer that empties into a sink when it fills. The
 * append functions turn bytes, numbers, text and times into characters there, mostly by reserving
 * the most a piece can take, writing it and committing the end actually reached. Quoted text is
 * copied in plain runs, and the characters between the runs are escaped one at a time. The time
 * text keeps its last formatted second, so lines within one second redo only the fraction.
 */
#include "conversation/traffic_log_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

LogBuffer::LogBuffer(std::size_t capacity, Sink sink)
    : capacity_(std::max(capacity, kMinCapacity)), sink_(std::move(sink)) {
  data_.reset(new char[capacity_]);
}

// Text longer than the room left is split: with 10 bytes of room, 25 bytes go in as 10, a drain,
// and then the other 15. The sink can therefore receive part of a line.
void LogBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (room() == 0) Drain();
    const std::size_t n = std::min(room(), bytes.size());
    std::memcpy(data_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void LogBuffer::Drain() {
  if (used_ == 0) return;
  const std::string_view bytes(data_.get(), used_);
  // Emptied before the sink runs, so a sink that throws does not get the same bytes again at the
  // next drain. The view keeps its own length.
  used_ = 0;
  sink_(bytes);
}

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two hex digits of every byte, so a byte costs one two-byte copy.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> table{};
  for (int b = 0; b < 256; ++b) {
    // Byte 0x4F fills entries 158 and 159 with '4' and 'F'.
    table[2 * b] = kDigits[b >> 4];
    table[2 * b + 1] = kDigits[b & 0x0F];
  }
  return table;
}();

}  // namespace

void AppendHex(LogBuffer& out, std::string_view bytes) {
  while (!bytes.empty()) {
    if (out.room() < 2) out.Drain();
    // Rounded down so that a pair of digits is not split: 7 bytes of room take 3 input bytes.
    const std::size_t n = std::min(bytes.size(), out.room() / 2);
    char* p = out.Reserve(2 * n);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < n; ++i, p += 2) std::memcpy(p, &kHexPairs[2 * in[i]], 2);
    out.Commit(p);
    bytes.remove_prefix(n);
  }
}

void AppendDecimal(LogBuffer& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here.
  char* p = out.Reserve(20);
  out.Commit(std::to_chars(p, p + 20, value).ptr);
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// A zero byte minus one becomes 0xFF, whose high bit stays set because the byte's own high bit was
// clear. A borrow can mark the byte above a zero wrongly, but only when there is a zero, so the
// answer for the whole word is right.
constexpr bool HasZeroByte(std::uint64_t word) {
  return ((word - kOnes) & ~word & kHighs) != 0;
}

// Whether all eight bytes stay as they are between quotes: ASCII, not below the blank, not
// DEL, not the quote or the backslash.
constexpr bool PlainWord(std::uint64_t word) {
  // Must come first: with all bytes below 0x80, the subtraction in the next test sets a high bit
  // only if some byte is below 0x20.
  if (word & kHighs) return false;
  if ((word - kOnes * 0x20) & ~word & kHighs) return false;  // a byte below 0x20
  // XOR with a repeated character turns each byte equal to it into zero, which HasZeroByte then
  // finds.
  return !HasZeroByte(word ^ (kOnes * '"')) && !HasZeroByte(word ^ (kOnes * '\\')) &&
         !HasZeroByte(word ^ (kOnes * 0x7F));
}

// Must accept the same bytes as PlainWord, or a character's treatment would depend on where it
// falls in a group of eight.
constexpr bool PlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// End of the run of plain bytes from p, eight at a time while it can.
const char* PlainRunEnd(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // Some byte of these eight needs escaping; the loop below finds which one.
    if (!PlainWord(word)) break;
    p += 8;
  }
  while (p < end && PlainByte(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// A well-formed UTF-8 sequence at p (at most `left` bytes): its length and code point, or
// length 0 when the bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included).
struct Utf8Char {
  std::size_t length = 0;
  char32_t code = 0;
};

// Needs at least one byte at p. The first trail byte has a narrower range after some leads: from
// A0 after E0 and from 90 after F0 (overlong forms), up to 9F after ED (surrogates) and up to 8F
// after F4 (past U+10FFFF). E2 80 A8, for example, gives length 3 and code 0x2028.
Utf8Char DecodeUtf8(const unsigned char* p, std::size_t left) {
  const unsigned lead = p[0];
  const auto trail = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    // The length is tested before the byte is read, so a sequence cut off by the end of the text
    // is rejected without reading past it.
    return i < left && p[i] >= low && p[i] <= high;
  };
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

// Characters that end a line or reorder what is shown for some readers: written as \uXXXX.
constexpr bool EscapedCodePoint(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

char* PutByteEscape(char* p, unsigned char c) {
  *p++ = '\\';
  *p++ = 'x';
  *p++ = kDigits[c >> 4];
  *p++ = kDigits[c & 0x0F];
  return p;
}

// The most one escaped unit (a byte or a UTF-8 sequence) can take: \uXXXX.
constexpr std::size_t kMaxEscapedUnit = 6;

void AppendQuoted(LogBuffer& out, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char* run_end = PlainRunEnd(p, end);
    while (p < run_end) {
      if (out.room() == 0) out.Drain();
      const std::size_t n = std::min(out.room(), static_cast<std::size_t>(run_end - p));
      char* o = out.Reserve(n);
      std::memcpy(o, p, n);
      out.Commit(o + n);
      p += n;
    }
    if (p == end) break;

    // Room for the longest escape is reserved before the kind is known; Commit then counts only
    // what was written.
    char* o = out.Reserve(kMaxEscapedUnit);
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      *o++ = '\\';
      switch (c) {
        case '"':
          *o++ = '"';
          break;
        case '\\':
          *o++ = '\\';
          break;
        case '\t':
          *o++ = 't';
          break;
        case '\n':
          *o++ = 'n';
          break;
        case '\r':
          *o++ = 'r';
          break;
        default:
          // PutByteEscape writes its own backslash, so it starts over the one already placed: byte
          // 0x01 becomes \x01.
          o = PutByteEscape(o - 1, c);
      }
      ++p;
    } else {
      const Utf8Char u =
          DecodeUtf8(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p));
      if (u.length == 0) {
        // Only the one byte is consumed, so decoding starts again at the next: E2 followed by 'A'
        // is written as \xE2A.
        o = PutByteEscape(o, c);
        ++p;
      } else if (EscapedCodePoint(u.code)) {
        *o++ = '\\';
        *o++ = 'u';
        // Four digits are enough, as EscapedCodePoint accepts nothing above U+FFFF.
        for (int shift = 12; shift >= 0; shift -= 4) *o++ = kDigits[(u.code >> shift) & 0x0F];
        p += u.length;
      } else {
        std::memcpy(o, p, u.length);
        o += u.length;
        p += u.length;
      }
    }
    out.Commit(o);
  }
}

// For fields without quotes: a blank would end the field, so it is escaped too, and "a b" becomes
// a\x20b. Bytes from 0x7F up are escaped singly, without decoding UTF-8.
void AppendBare(LogBuffer& out, std::string_view bytes) {
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    char* o = out.Reserve(4);
    if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') {
      *o++ = static_cast<char>(c);
    } else {
      o = PutByteEscape(o, c);
    }
    out.Commit(o);
  }
}

}  // namespace

void AppendEscaped(LogBuffer& out, std::string_view bytes, Escaping escaping) {
  if (escaping == Escaping::Quoted) {
    AppendQuoted(out, bytes);
  } else {
    AppendBare(out, bytes);
  }
}

void UtcTimeText::Append(LogBuffer& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time.time_since_epoch()).count();
  // Rounds down before the epoch too, so the fraction is never negative: -1 microsecond gives
  // second -1 and fraction 999999.
  const std::int64_t second = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  auto fraction = static_cast<std::uint32_t>(micros - second * 1000000);
  if (second != cached_second_) {
    const auto t = static_cast<std::time_t>(second);
    std::tm parts{};
    gmtime_r(&t, &parts);
    // Years past 9999 do not fit the field and are cut to it; clocks do not go there.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::memcpy(cached_, text, sizeof cached_);
    cached_second_ = second;
  }
  char* o = out.Reserve(kLength);
  std::memcpy(o, cached_, 19);
  o[19] = '.';
  // Filled from the right so that leading zeros appear: 42 microseconds is written as 000042.
  for (int i = 25; i >= 20; --i) {
    o[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  o[26] = 'Z';
  out.Commit(o + kLength);
}
