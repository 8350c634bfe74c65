// Code page 949 through glibc's iconv: the pair table filled from it once, text encoded by it.
#include <iconv.h>

#include <QChar>
#include <cerrno>

#include "cp949_system_p.h"
#include "platform/byte_text.h"  // DecodeUtf8

namespace cp949_system {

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

bool IsAscii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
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

}  // namespace

void EncodeStretch(std::string_view utf8, Sink& sink) {
  thread_local Converter converter("CP949", "UTF-8");
  if (converter.valid()) converter.Reset();
  std::size_t pos = 0;
  const std::size_t end = utf8.size();
  while (pos < end) {
    const std::size_t tag = NextTagCharacter(utf8, pos, end);
    EncodeRun(converter, utf8, pos, tag, sink);
    if (tag == end) break;
    sink.Append("?", 1);
    pos = tag + 4;
  }
}

void FillPairUnits(PairUnits& units) {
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
      units[static_cast<std::size_t>(lead - 0x80) * 256 + static_cast<std::size_t>(trail)] = unit;
    }
  }
}

}  // namespace cp949_system
