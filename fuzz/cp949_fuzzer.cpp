// Code page 949 text both ways over any bytes, against references that read one character at a
// time through glibc's iconv, independently of the converter's stretches and buffering.
// Decoding: every invalid byte is one U+FFFD, nothing lost, nothing merged. Encoding what
// decoding produced gives the original bytes back, with '?' for each invalid byte. Encoding the
// input read as UTF-8: every well-formed character as iconv encodes it alone, '?' for a
// character code page 949 lacks and for each byte that is not UTF-8.
#include <iconv.h>

#include <QByteArray>
#include <QString>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/cp949.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Converts all of in with a fresh shift state; false unless every byte converted.
bool ConvertWhole(iconv_t cd, std::string_view in, std::string* out) {
  char buffer[16];
  char* source = const_cast<char*>(in.data());
  std::size_t source_left = in.size();
  char* dest = buffer;
  std::size_t dest_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &source, &source_left, &dest, &dest_left) == static_cast<std::size_t>(-1) ||
      source_left != 0 || dest == buffer) {
    return false;
  }
  out->assign(buffer, dest);
  return true;
}

struct Decoded {
  std::string utf8;       // what decoding must give
  std::string reencoded;  // what encoding that back must give
};

// An ASCII byte is itself; any other byte is tried with the next one as one two-byte character,
// and when that fails it is one replacement and reading goes on at the next byte.
Decoded ReferenceDecode(std::string_view bytes) {
  static const iconv_t cd = iconv_open("UTF-8", "CP949");
  Decoded result;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      result.utf8 += bytes[i];
      result.reencoded += bytes[i];
      ++i;
      continue;
    }
    std::string character;
    if (i + 1 < bytes.size() && ConvertWhole(cd, bytes.substr(i, 2), &character)) {
      result.utf8 += character;
      result.reencoded += bytes.substr(i, 2);
      i += 2;
    } else {
      result.utf8 += kReplacement;
      result.reencoded += '?';
      ++i;
    }
  }
  return result;
}

// Length of the well-formed UTF-8 character at the start of text, 0 for none: the lead byte's
// length, continuation bytes 10xxxxxx, and a code point that is the shortest form, no surrogate
// and at most U+10FFFF.
std::size_t WellFormedLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length;
  char32_t cp;
  if ((byte(0) & 0xE0) == 0xC0) {
    length = 2;
    cp = byte(0) & 0x1F;
  } else if ((byte(0) & 0xF0) == 0xE0) {
    length = 3;
    cp = byte(0) & 0x0F;
  } else if ((byte(0) & 0xF8) == 0xF0) {
    length = 4;
    cp = byte(0) & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i) & 0x3F);
  }
  const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

std::string ReferenceEncode(std::string_view utf8) {
  static const iconv_t cd = iconv_open("CP949", "UTF-8");
  std::string result;
  for (std::size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      result += utf8[i++];
      continue;
    }
    const std::size_t length = WellFormedLength(utf8.substr(i));
    std::string character;
    if (length > 0 && ConvertWhole(cd, utf8.substr(i, length), &character)) {
      result += character;
    } else {
      result += '?';
    }
    i += length > 0 ? length : 1;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::AsBytes(data, size);

  const Decoded expected = ReferenceDecode(bytes);
  const std::string decoded = Cp949ToUtf8(bytes);
  FUZZ_CHECK(decoded == expected.utf8);
  FUZZ_CHECK(Utf8ToCp949(decoded) == expected.reencoded);

  // The same through Qt's text, as the memos and fields hold it.
  const QString text = AnsiToQString(bytes);
  const QByteArray utf8 = text.toUtf8();
  FUZZ_CHECK(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())) ==
             expected.utf8);
  FUZZ_CHECK(QStringToAnsi(text) == expected.reencoded);

  FUZZ_CHECK(Utf8ToCp949(bytes) == ReferenceEncode(bytes));
  return 0;
}
