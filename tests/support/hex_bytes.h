#pragma once
// Bytes written the way the tests write them: two hex digits a byte, separated by blanks
// ("02 36 30 ... 03").
#include <string>
#include <string_view>

inline std::string FromHex(std::string_view spaced_hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < spaced_hex.size(); i += 3) {
    bytes.push_back(
        static_cast<char>(std::stoul(std::string(spaced_hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}
