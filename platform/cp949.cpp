#include "platform/cp949.h"

#include <iconv.h>

#include <QChar>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// One iconv conversion descriptor, opened once per thread and direction.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // False when the C library has no such conversion; callers then fall back to ASCII only.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Back to the initial shift state (code page 949 has none, but a failed call may have left
  // something behind).
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  // One iconv call: converts from *in and writes to *out, advancing both. Returns 0 when all of
  // the input was converted, or the errno of the stop (E2BIG, EILSEQ, EINVAL).
  int Convert(const char** in, std::size_t* in_left, char** out, std::size_t* out_left) {
    char* source = const_cast<char*>(*in);
    const std::size_t result = iconv(cd_, &source, in_left, out, out_left);
    *in = source;
    return result == static_cast<std::size_t>(-1) ? errno : 0;
  }

 private:
  iconv_t cd_;
};

// A growing output string written through a raw pointer; grows geometrically so that large
// inputs cost linear time.
class Sink {
 public:
  explicit Sink(std::size_t expected) { text_.resize(expected); }

  char* cursor() { return text_.data() + used_; }
  std::size_t room() const { return text_.size() - used_; }
  void MoveTo(const char* cursor) { used_ = static_cast<std::size_t>(cursor - text_.data()); }

  void Ensure(std::size_t room_needed) {
    if (room() >= room_needed) return;
    text_.resize(std::max(text_.size() * 2, used_ + room_needed));
  }
  void Append(const char* bytes, std::size_t count) {
    Ensure(count);
    std::memcpy(cursor(), bytes, count);
    used_ += count;
  }
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

  std::string Take() {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t used_ = 0;
};

constexpr std::size_t kMinRoom = 64;

// Runs of ASCII shorter than this stay inside the stretch handed to iconv; longer ones are
// copied directly. Keeps mixed Korean text (a blank every few letters) from costing one iconv
// call per word.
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

// Every two bytes that start with a byte 0x80-0xFF, decoded once through iconv: the UTF-16
// unit they stand for, or 0 when iconv does not take them as one character. glibc decodes
// every pair of code page 949 it knows to one character of the Basic Multilingual Plane, so a
// table lookup gives exactly what iconv gives, at a few nanoseconds a byte, whatever the
// bytes are (a stray byte used to cost two iconv calls).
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
  PairTable() {
    Converter converter("UTF-16LE", "CP949");
    if (!converter.valid()) return;  // no iconv: everything but ASCII is a replacement
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      for (int trail = 0; trail <= 0xFF; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char* in = pair;
        std::size_t in_left = sizeof pair;
        unsigned char out[8];
        char* out_cursor = reinterpret_cast<char*>(out);
        std::size_t out_left = sizeof out;
        converter.Reset();
        if (converter.Convert(&in, &in_left, &out_cursor, &out_left) != 0) continue;
        if (sizeof out - out_left != 2) continue;  // not exactly one UTF-16 unit
        const char16_t unit = static_cast<char16_t>(out[0] | (out[1] << 8));
        if (unit == 0 || QChar::isSurrogate(unit)) continue;
        units_[static_cast<std::size_t>(lead - 0x80) * 256 + static_cast<std::size_t>(trail)] =
            unit;
      }
    }
  }
  std::array<char16_t, 128 * 256> units_{};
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

// glibc's iconv drops the Unicode tag characters U+E0000-U+E007F (F3 A0 80 80 to F3 A0 81 BF)
// as ignorable, without an error. Code page 949 has none of them, so like any other character it
// lacks each one becomes '?', found here before iconv sees it. F3 is never a trail byte, so a
// match is always a character of its own. Returns end when utf8[pos, end) holds none.
std::size_t NextTagCharacter(std::string_view utf8, std::size_t pos, std::size_t end) {
  const std::string_view stretch = utf8.substr(0, end);
  for (std::size_t i = stretch.find('\xF3', pos); i != std::string_view::npos && i + 4 <= end;
       i = stretch.find('\xF3', i + 1)) {
    if (utf8[i + 1] == '\xA0' && (utf8[i + 2] == '\x80' || utf8[i + 2] == '\x81') &&
        (static_cast<unsigned char>(utf8[i + 3]) & 0xC0) == 0x80) {
      return i;
    }
  }
  return end;
}

// Encodes utf8[pos, end), which holds no tag character, into sink.
void EncodeRun(Converter& converter, std::string_view utf8, std::size_t pos, std::size_t end,
               Sink& sink) {
  const char* in = utf8.data() + pos;
  std::size_t in_left = end - pos;
  while (in_left > 0) {
    if (converter.valid()) {
      sink.Ensure(std::max(kMinRoom, in_left));
      char* out = sink.cursor();
      std::size_t out_left = sink.room();
      const int error = converter.Convert(&in, &in_left, &out, &out_left);
      sink.MoveTo(out);
      if (error == 0 || error == E2BIG) continue;
      converter.Reset();
    } else if (IsAscii(*in)) {
      sink.Append(in++, 1);
      --in_left;
      continue;
    }
    // Stopped at a character code page 949 lacks (skip all of it) or at a byte that is not
    // UTF-8 (skip that byte only).
    const std::size_t skip = std::max<std::size_t>(1, DecodeUtf8(in, in_left).length);
    sink.Append("?", 1);
    in += skip;
    in_left -= skip;
  }
}

// Encodes utf8[pos, end) into sink.
void EncodeStretch(Converter& converter, std::string_view utf8, std::size_t pos, std::size_t end,
                   Sink& sink) {
  while (pos < end) {
    const std::size_t tag = NextTagCharacter(utf8, pos, end);
    EncodeRun(converter, utf8, pos, tag, sink);
    if (tag == end) break;
    sink.Append("?", 1);
    pos = tag + 4;
  }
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
  thread_local Converter converter("CP949", "UTF-8");
  if (converter.valid()) converter.Reset();
  Sink sink(utf8.size() + kMinRoom);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t run = AsciiRun(utf8.substr(pos));
    sink.Append(utf8.data() + pos, run);
    pos += run;
    if (pos == utf8.size()) break;
    const std::size_t end = Utf8StretchEnd(utf8, pos);
    EncodeStretch(converter, utf8, pos, end, sink);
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
