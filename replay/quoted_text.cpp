/*
 * Puts raw bytes in double quotes as printable ASCII, escaping the rest, so that any input fits on
 * one line of a message.
 */
#include "replay/quoted_text.h"

namespace replay {

std::string QuotedShort(std::string_view bytes, std::size_t max_bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const bool cut = bytes.size() > max_bytes;
  if (cut) bytes = bytes.substr(0, max_bytes);
  std::string out = "\"";
  for (const char c : bytes) {
    // Unsigned, so that a byte such as 0xE9 indexes the digits with 14 and 9 rather than a
    // negative number.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out.push_back(c);
        } else {
          out += "\\x";
          out.push_back(kDigits[b >> 4]);
          out.push_back(kDigits[b & 0xF]);
        }
    }
  }
  // max_bytes limits the input, so escapes and these dots come on top.
  if (cut) out += "...";
  out.push_back('"');
  return out;
}

}  // namespace replay
