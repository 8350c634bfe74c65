// Hex text to bytes over any text and count, odd counts included: every byte as two digits read
// the documented way, a zero byte after the last, and no access outside the count characters of
// the source or the (count + 1) / 2 + 1 bytes of the destination (both exactly that long here).
#include <cctype>
#include <cstdlib>
#include <memory>

#include "frames/terminal_clock.h"
#include "fuzz/fuzz_check.h"

namespace {

// A hex digit reads as usual (through the C library); any other character above '9' reads as
// the low four bits of its code plus 9, and any other at or below '9' as its own low four bits.
unsigned ReferenceDigit(unsigned char c) {
  if (std::isxdigit(c)) {
    const char digit[2] = {static_cast<char>(c), '\0'};
    return static_cast<unsigned>(std::strtoul(digit, nullptr, 16));
  }
  return c > '9' ? (c + 9u) % 16 : c % 16u;
}

void Check(const char* source, std::size_t count) {
  const std::size_t bytes = (count + 1) / 2;
  const auto dest = std::make_unique<unsigned char[]>(bytes + 1);
  HexTextToBytes(dest.get(), source, count);
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned high = ReferenceDigit(static_cast<unsigned char>(source[2 * i]));
    const unsigned low =
        2 * i + 1 < count ? ReferenceDigit(static_cast<unsigned char>(source[2 * i + 1])) : 0;
    FUZZ_CHECK(dest[i] == high * 16 + low);
  }
  FUZZ_CHECK(dest[bytes] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  Check(text, size);
  if (size > 0) Check(text, size - 1);  // the other parity
  return 0;
}
