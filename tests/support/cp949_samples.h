#pragma once
// Inputs for the code page 949 tests: bytes from hexadecimal text, a character as UTF-8, and
// random mixtures of what a terminal may send.
#include <random>
#include <string>

namespace cp949_samples {

inline std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

inline const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Random mixtures of ASCII runs (short and long), Korean, extended pairs with ASCII trail bytes,
// anything in the KS X 1001 area (holes included), and stray bytes.
inline std::string RandomCp949(std::mt19937& random, std::size_t pieces) {
  std::string bytes;
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (pick(0, 5)) {
      case 0:
        bytes.append(static_cast<std::size_t>(pick(0, 40)), static_cast<char>(pick(0, 0x7F)));
        break;
      case 1:
        bytes += static_cast<char>(pick(0xB0, 0xC8));
        bytes += static_cast<char>(pick(0xA1, 0xFE));
        break;
      case 2:
        bytes += static_cast<char>(pick(0x81, 0xA0));
        bytes += static_cast<char>(pick(0x41, 0x5A));
        break;
      case 3:
        bytes += static_cast<char>(pick(0xA1, 0xFE));
        bytes += static_cast<char>(pick(0xA1, 0xFE));
        break;
      default:
        bytes += static_cast<char>(pick(0x80, 0xFF));
        break;
    }
  }
  return bytes;
}

}  // namespace cp949_samples
