#include "traffic_log/log_escape.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "log_record/log_record.h"
#include "platform/byte_text.h"

namespace {

// One bit for each of the 16 bytes at p that does not stay as it is between quotes (bit i for
// byte i): plain bytes are ASCII, not below the blank, not DEL, the quote or the backslash.
unsigned SpecialMask16(const char* p) {
  const Bytes16 v = Load16(p);
  using Signed16 = signed char __attribute__((vector_size(16)));
  const auto as_signed = reinterpret_cast<Signed16>(v);
  // Below the blank, or 0x80 and above (negative as signed bytes).
  const auto special = reinterpret_cast<Bytes16>(as_signed < 0x20) |
                       reinterpret_cast<Bytes16>(v == '"') | reinterpret_cast<Bytes16>(v == '\\') |
                       reinterpret_cast<Bytes16>(v == 0x7F);
  std::uint64_t halves[2];
  std::memcpy(halves, &special, 16);
  static_assert(std::endian::native == std::endian::little, "byte i is bits 8i to 8i+7");
  // The top bit of each byte, gathered into the top byte by one multiplication: byte i's bit
  // lands on bit 56 + i, and no two products overlap.
  const auto gather = [](std::uint64_t half) {
    return static_cast<unsigned>(((half & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
  };
  return gather(halves[0]) | gather(halves[1]) << 8;
}

// How many of the 16 bytes at p stay as they are between quotes before the first that does not
// (16 when all do).
unsigned PlainPrefix16(const char* p) {
  const unsigned special = SpecialMask16(p);
  return special == 0 ? 16 : static_cast<unsigned>(std::countr_zero(special));
}

constexpr bool PlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// The escape of every ASCII byte that is not plain, padded to four characters so that each is
// one copy.
struct AsciiEscape {
  char text[4];
  std::size_t length;
};
constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> table{};
  for (int c = 0; c < 128; ++c) {
    AsciiEscape& e = table[c];
    e.text[0] = '\\';
    e.text[1] = 'x';
    e.text[2] = kHexDigits[c >> 4];
    e.text[3] = kHexDigits[c & 0x0F];
    e.length = 4;
    for (const log_record::LetterEscape& letter : log_record::kLetterEscapes) {
      if (letter.byte == c) {
        e.text[1] = letter.letter;
        e.length = 2;
      }
    }
  }
  return table;
}();

// A well-formed three-byte sequence at p that is none of the escaped characters, decided
// quickly: Hangul and most other scripts' text. Leads E0 (where overlong forms lie) and E2
// (where the separators and bidirectional controls lie) go the long way; under ED only the
// trail bytes 80 to 9F make characters (A0 to BF would be surrogates).
bool CommonThreeByteChar(const char* p, const char* end) {
  if (end - p < 3) return false;
  const auto lead = static_cast<unsigned char>(p[0]);
  const auto second = static_cast<unsigned char>(p[1]);
  const auto third = static_cast<unsigned char>(p[2]);
  if (lead < 0xE1 || lead > 0xEF || lead == 0xE2) return false;
  const unsigned char second_high = lead == 0xED ? 0x9F : 0xBF;
  return second >= 0x80 && second <= second_high && (third & 0xC0) == 0x80;
}

// Characters that end a line or reorder what is shown for some readers: written as \uXXXX.
constexpr bool EscapedCodePoint(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

char* PutByteEscape(char* p, unsigned char c) {
  *p++ = '\\';
  *p++ = 'x';
  *p++ = kHexDigits[c >> 4];
  *p++ = kHexDigits[c & 0x0F];
  return p;
}

// The most one escaped unit (a byte or a UTF-8 sequence) can take: \uXXXX.
constexpr std::size_t kMaxEscapedUnit = 6;

void AppendQuoted(LogBuffer& out, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Fill what room there is, keeping space for the longest escape at every step.
    char* o = out.Reserve(kMaxEscapedUnit + 8);
    char* const limit = o + out.room() - kMaxEscapedUnit;
    while (p < end && o < limit) {
      // Sixteen bytes at a time while the input has 32 left (the copies below read up to 16
      // bytes past a special byte) and the room takes the worst case (every byte \xHH, plus
      // the 16 that each copy writes before it is cut back).
      if (end - p >= 32 && limit - o >= 96) {
        unsigned special = SpecialMask16(p);
        unsigned from = 0;  // bytes of the sixteen already written
        // ASCII bytes to escape: the plain ones before each, then its escape from the table.
        for (; special != 0; special &= special - 1) {
          const auto i = static_cast<unsigned>(std::countr_zero(special));
          const auto c = static_cast<unsigned char>(p[i]);
          if (c >= 0x80) break;
          std::memcpy(o, p + from, 16);
          o += i - from;
          const AsciiEscape& escape = kAsciiEscapes[c];
          std::memcpy(o, escape.text, 4);
          o += escape.length;
          from = i + 1;
        }
        if (special == 0) {
          std::memcpy(o, p + from, 16);
          o += 16 - from;
          p += 16;
          continue;
        }
        // A byte of 0x80 or above: the plain bytes before it, then the run of common
        // three-byte characters (Hangul) it may start; anything else goes the long way.
        const auto i = static_cast<unsigned>(std::countr_zero(special));
        std::memcpy(o, p + from, 16);
        o += i - from;
        p += i;
        if (CommonThreeByteChar(p, end)) {
          do {
            std::memcpy(o, p, 3);
            o += 3;
            p += 3;
          } while (o < limit && CommonThreeByteChar(p, end));
          continue;
        }
      } else if (end - p >= 16 && limit - o >= 16) {
        // Copies all sixteen, keeps the plain ones.
        const unsigned plain = PlainPrefix16(p);
        std::memcpy(o, p, 16);
        o += plain;
        p += plain;
        if (plain == 16) continue;
      }
      const auto c = static_cast<unsigned char>(*p);
      if (PlainByte(c)) {
        *o++ = static_cast<char>(c);
        ++p;
      } else if (c < 0x80) {
        const AsciiEscape& escape = kAsciiEscapes[c];
        std::memcpy(o, escape.text, 4);
        o += escape.length;
        ++p;
      } else if (CommonThreeByteChar(p, end)) {
        std::memcpy(o, p, 3);
        o += 3;
        p += 3;
      } else {
        const Utf8Char u = DecodeUtf8(p, static_cast<std::size_t>(end - p));
        if (u.length == 0) {
          o = PutByteEscape(o, c);
          ++p;
        } else if (EscapedCodePoint(u.code)) {
          *o++ = '\\';
          *o++ = 'u';
          for (int shift = 12; shift >= 0; shift -= 4) *o++ = kHexDigits[(u.code >> shift) & 0x0F];
          p += u.length;
        } else {
          std::memcpy(o, p, u.length);
          o += u.length;
          p += u.length;
        }
      }
    }
    out.Commit(o);
  }
}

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
