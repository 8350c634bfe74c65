#include "platform/cp949.h"

#include <iconv.h>

#include <algorithm>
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t kMinRoom = 64;

// Runs of ASCII shorter than this stay inside the stretch handed to iconv; longer ones are
// copied directly. Keeps mixed Korean text (a blank every few letters) from costing one iconv
// call per word.
constexpr std::size_t kAsciiRunForCopy = 16;

bool IsAscii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

// Length of the run of ASCII bytes at the start of bytes; checks eight at a time.
std::size_t AsciiRun(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < bytes.size() && IsAscii(bytes[i])) ++i;
  return i;
}

// Whether bytes starting at pos begin a run of ASCII long enough to copy directly (or run to
// the end).
bool LongAsciiRunAt(std::string_view bytes, std::size_t pos) {
  std::size_t i = pos;
  while (i < bytes.size() && i - pos < kAsciiRunForCopy && IsAscii(bytes[i])) ++i;
  return i == bytes.size() || i - pos == kAsciiRunForCopy;
}

// End of the stretch of code page 949 text starting at pos (a byte >= 0x80). Walks characters:
// a lead byte (0x81-0xFE) takes the next byte with it, whatever it is, so that a trail byte in
// the ASCII range is never mistaken for a character of its own.
std::size_t Cp949StretchEnd(std::string_view bytes, std::size_t pos) {
  std::size_t i = pos;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (LongAsciiRunAt(bytes, i)) break;
      ++i;
    } else if (c >= 0x81 && c <= 0xFE) {
      i = std::min(i + 2, bytes.size());
    } else {
      ++i;
    }
  }
  return i;
}

// Length of the well-formed UTF-8 sequence at the start of bytes, 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
  };
  const unsigned lead = at(0);
  const auto trail = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return at(i) >= low && at(i) <= high;
  };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return trail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const bool second = lead == 0xE0   ? trail(1, 0xA0)
                        : lead == 0xED ? trail(1, 0x80, 0x9F)
                                       : trail(1);
    return second && trail(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const bool second = lead == 0xF0   ? trail(1, 0x90)
                        : lead == 0xF4 ? trail(1, 0x80, 0x8F)
                                       : trail(1);
    return second && trail(2) && trail(3) ? 4 : 0;
  }
  return 0;
}

// End of the stretch of non-ASCII UTF-8 text starting at pos. ASCII bytes are never part of a
// longer UTF-8 sequence, so any of them is a safe place to stop.
std::size_t Utf8StretchEnd(std::string_view bytes, std::size_t pos) {
  std::size_t i = pos;
  while (i < bytes.size() && (!IsAscii(bytes[i]) || !LongAsciiRunAt(bytes, i))) ++i;
  return i;
}

// Whether iconv, stopping at in with EILSEQ, has already stepped over the bad character.
// glibc does that for a two-byte code in the KS X 1001 area (both bytes 0xA1-0xFE) that has no
// character: it moves past both bytes before failing, and writes nothing for them. Every
// character before the stop was converted to exactly one code point, so the converted input
// then holds one character more than the output.
bool SteppedOverBadPair(const char* call_start, const char* in, std::string_view output) {
  std::size_t characters = 0;
  const char* last = call_start;
  for (const char* p = call_start; p < in; ++characters) {
    last = p;
    const auto c = static_cast<unsigned char>(*p);
    p += c >= 0x81 && c <= 0xFE ? 2 : 1;
  }
  std::size_t code_points = 0;
  for (const char c : output) code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters == code_points + 1 && in - last == 2;
}

// Decodes bytes[pos, end) into sink. Returns where decoding stopped: end, or earlier when the
// stretch ends in the middle of a character whose remaining bytes follow it (possible after a
// bad byte shifted the reading by one); the caller then starts a new stretch there.
std::size_t DecodeStretch(Converter& converter, std::string_view bytes, std::size_t pos,
                          std::size_t end, Sink& sink) {
  const char* in = bytes.data() + pos;
  std::size_t in_left = end - pos;
  while (in_left > 0) {
    if (!converter.valid()) {
      if (IsAscii(*in)) {
        sink.Append(in, 1);
      } else {
        sink.Append(kReplacement);
      }
      ++in;
      --in_left;
      continue;
    }
    sink.Ensure(std::max(kMinRoom, in_left + in_left / 2));
    const char* const call_start = in;
    char* const out_start = sink.cursor();
    char* out = out_start;
    std::size_t out_left = sink.room();
    const int error = converter.Convert(&in, &in_left, &out, &out_left);
    sink.MoveTo(out);
    if (error == 0 || error == E2BIG) continue;
    converter.Reset();
    if (error == EILSEQ &&
        SteppedOverBadPair(call_start, in,
                           {out_start, static_cast<std::size_t>(out - out_start)})) {
      in -= 2;
      in_left += 2;
    }
    const auto at = static_cast<std::size_t>(in - bytes.data());
    if (error == EINVAL && end < bytes.size() && at > pos) return at;
    // A byte that does not start a valid character (EILSEQ), or the last bytes of the input
    // that start one but do not finish it (EINVAL): one replacement for the byte, then the rest.
    sink.Append(kReplacement);
    if (in_left == 0) break;  // not expected; never step past the end
    ++in;
    --in_left;
  }
  return end;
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
    const std::size_t skip = std::max<std::size_t>(1, Utf8SequenceLength({in, in_left}));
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

std::string Cp949ToUtf8(std::string_view bytes) {
  thread_local Converter converter("UTF-8", "CP949");
  if (converter.valid()) converter.Reset();
  Sink sink(bytes.size() + bytes.size() / 2 + kMinRoom);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t run = AsciiRun(bytes.substr(pos));
    sink.Append(bytes.data() + pos, run);
    pos += run;
    if (pos == bytes.size()) break;
    pos = DecodeStretch(converter, bytes, pos, Cp949StretchEnd(bytes, pos), sink);
  }
  return sink.Take();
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
  const std::string utf8 = Cp949ToUtf8(bytes);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

AnsiString QStringToAnsi(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Utf8ToCp949(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}
