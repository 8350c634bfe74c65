#include "platform/cp949.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cp949_system_p.h"

namespace {

using cp949_system::kMinRoom;
using cp949_system::Sink;

// Runs of ASCII shorter than this stay inside the stretch handed to the system; longer ones are
// copied directly. Keeps mixed Korean text (a blank every few letters) from costing one call
// of the system's per word.
constexpr std::size_t kAsciiRunForCopy = 16;

bool IsAscii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

// Whether bytes starting at pos begin a run of ASCII long enough to copy directly (or run to
// the end).
bool LongAsciiRunAt(std::string_view bytes, std::size_t pos) {
  std::size_t i = pos;
  while (i < bytes.size() && i - pos < kAsciiRunForCopy && IsAscii(bytes[i])) ++i;
  return i == bytes.size() || i - pos == kAsciiRunForCopy;
}

// Every two bytes that start with a byte 0x80-0xFF, decoded once by the system: the UTF-16
// unit they stand for, or 0 when the system does not take them as one character. Every pair
// of code page 949 decodes to one character of the Basic Multilingual Plane, so a table lookup
// gives exactly what the system gives, at a few nanoseconds a byte, whatever the bytes are (a
// stray byte used to cost two system calls).
class PairTable {
 public:
  static const PairTable& Get() {
    static const PairTable table;
    return table;
  }
  char16_t At(unsigned char lead, unsigned char trail) const {
    return units_[(static_cast<std::size_t>(lead) - 0x80) * 256 + trail];
  }

 private:
  PairTable() { cp949_system::FillPairUnits(units_); }
  cp949_system::PairUnits units_{};
};

constexpr char16_t kReplacementUnit = 0xFFFD;

// Decodes bytes, handing each UTF-16 unit to put (ASCII runs to put_ascii, whole): an ASCII
// byte is itself; a byte 0x80-0xFF and the byte after it are one character when the table
// knows the pair; otherwise that one byte is a replacement and reading goes on after it.
template <class PutAscii, class Put>
void DecodeCp949(std::string_view bytes, PutAscii&& put_ascii, Put&& put) {
  const PairTable& table = PairTable::Get();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      const std::size_t run = AsciiRun(bytes.substr(i));
      put_ascii(bytes.data() + i, run);
      i += run;
      continue;
    }
    const char16_t unit = i + 1 < n ? table.At(p[i], p[i + 1]) : char16_t{0};
    if (unit != 0) {
      put(unit);
      i += 2;
    } else {
      put(kReplacementUnit);
      i += 1;
    }
  }
}

// End of the stretch of non-ASCII UTF-8 text starting at pos. ASCII bytes are never part of a
// longer UTF-8 sequence, so any of them is a safe place to stop.
std::size_t Utf8StretchEnd(std::string_view bytes, std::size_t pos) {
  std::size_t i = pos;
  while (i < bytes.size() && (!IsAscii(bytes[i]) || !LongAsciiRunAt(bytes, i))) ++i;
  return i;
}

}  // namespace

std::size_t Cp949ToUtf16(std::string_view bytes, char16_t* out) {
  char16_t* cursor = out;
  DecodeCp949(
      bytes,
      [&](const char* ascii, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) cursor[k] = static_cast<unsigned char>(ascii[k]);
        cursor += count;
      },
      [&](char16_t unit) { *cursor++ = unit; });
  return static_cast<std::size_t>(cursor - out);
}

std::string Cp949ToUtf8(std::string_view bytes) {
  // At most three UTF-8 bytes for each input byte (a replacement), fewer for pairs.
  std::string text(bytes.size() * 3, '\0');
  char* cursor = text.data();
  DecodeCp949(
      bytes,
      [&](const char* ascii, std::size_t count) {
        std::memcpy(cursor, ascii, count);
        cursor += count;
      },
      [&](char16_t unit) {
        if (unit < 0x800) {
          *cursor++ = static_cast<char>(0xC0 | (unit >> 6));
        } else {
          *cursor++ = static_cast<char>(0xE0 | (unit >> 12));
          *cursor++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        }
        *cursor++ = static_cast<char>(0x80 | (unit & 0x3F));
      });
  text.resize(static_cast<std::size_t>(cursor - text.data()));
  return text;
}

AnsiString Utf8ToCp949(std::string_view utf8) {
  Sink sink(utf8.size() + kMinRoom);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = AsciiRun(utf8.substr(pos));
    sink.Append(utf8.data() + pos, run);
    pos += run;
    if (pos == utf8.size()) break;
    const std::size_t end = Utf8StretchEnd(utf8, pos);
    cp949_system::EncodeStretch(utf8.substr(pos, end - pos), sink);
    pos = end;
  }
  return sink.Take();
}

QString AnsiToQString(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  const std::size_t units = Cp949ToUtf16(bytes, reinterpret_cast<char16_t*>(text.data()));
  text.truncate(static_cast<qsizetype>(units));
  return text;
}

AnsiString QStringToAnsi(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Utf8ToCp949(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
