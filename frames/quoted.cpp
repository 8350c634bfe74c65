#include "frames/quoted.h"

#include "notation/hex_digits.h"

namespace {

bool Continues(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

// The length of the readable character at the start of the text: an ASCII character from
// blank to tilde, or a well-formed UTF-8 sequence (no overlong forms, no surrogates, nothing
// past U+10FFFF) that is not a C1 control. 0 for anything to show escaped.
std::size_t ReadableLength(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = at(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF)  // U+0080 to U+07FF; U+0080 to U+009F are the C1 controls
    return s.size() >= 2 && Continues(at(1), lead == 0xC2 ? 0xA0 : 0x80) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return s.size() >= 3 && Continues(at(1), low, high) && Continues(at(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return s.size() >= 4 && Continues(at(1), low, high) && Continues(at(2)) && Continues(at(3)) ? 4
                                                                                                : 0;
  }
  return 0;
}

}  // namespace

std::string Quoted(std::string_view text, std::size_t max_chars) {
  std::string quoted = "'";
  std::size_t shown = 0;
  while (!text.empty()) {
    if (shown == max_chars) {
      quoted += "...";
      break;
    }
    ++shown;
    const std::size_t length = ReadableLength(text);
    if (text.front() == '\\') {
      quoted += "\\\\";
      text.remove_prefix(1);
    } else if (length > 0) {
      quoted += text.substr(0, length);
      text.remove_prefix(length);
    } else {
      const auto c = static_cast<unsigned char>(text.front());
      quoted += "\\x";
      AppendHexByte(quoted, c);
      text.remove_prefix(1);
    }
  }
  return quoted + "'";
}
