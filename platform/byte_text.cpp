#include "platform/byte_text.h"

#include <array>

namespace {

// The two digits of every byte value, high digit first.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b)
    pairs[static_cast<std::size_t>(b)] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
  return pairs;
}();

// Sixteen bytes at a time: each nibble becomes '0' + n, plus 7 past 9 (so 10 lands on 'A'),
// then the high and low digits are interleaved.
void Hex16(char* out, const char* in) {
  const Bytes16 v = Load16(in);
  const auto digits = [](Bytes16 n) {
    return n + static_cast<unsigned char>('0') + (reinterpret_cast<Bytes16>(n > 9) & 7);
  };
  const Bytes16 high = digits(v >> 4);
  const Bytes16 low = digits(v & 0x0F);
  const Bytes16 first =
      __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const Bytes16 second = __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                 13, 29, 14, 30, 15, 31);
  std::memcpy(out, &first, 16);
  std::memcpy(out + 16, &second, 16);
}

}  // namespace

void BytesToHexText(char* dest, const char* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) Hex16(dest + 2 * i, bytes + i);
  for (; i < count; ++i) {
    std::memcpy(dest + 2 * i, kHexPairs[static_cast<unsigned char>(bytes[i])].data(), 2);
  }
}

std::string BytesToHexText(std::string_view bytes) {
  std::string hex(bytes.size() * 2, '\0');
  BytesToHexText(hex.data(), bytes.data(), bytes.size());
  return hex;
}
