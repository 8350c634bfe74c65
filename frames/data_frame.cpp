/*
 * Wraps a payload into a data frame whose CRC, computed a byte at a time from a table built at
 * compile time, covers the payload alone, not SOH or EOT.
 */
#include "frames/data_frame.h"

#include <algorithm>
#include <array>

#include "notation/hex_digits.h"

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned crc = n;
    // Each entry is eight shifts of its index, with 0xA001 mixed in whenever a 1 falls out: 128
    // reaches 1 after seven shifts, and the eighth leaves 0xA001.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[n] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

static_assert(kCrcTable[1] == 0xC0C1);
static_assert(kCrcTable[2] == 0xC181);
static_assert(kCrcTable[128] == 0xA001);
static_assert(kCrcTable[255] == 0x4040);

}  // namespace

uint16_t Crc16Arc(std::string_view bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc =
        static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF]);
  }
  return crc;
}

std::string MakeCrcText(std::string_view text, std::size_t count) {
  const uint16_t crc = Crc16Arc(text.substr(0, std::min(count, text.size())));
  return {kHexDigits[(crc >> 4) & 0xF], kHexDigits[crc & 0xF], kHexDigits[(crc >> 12) & 0xF],
          kHexDigits[(crc >> 8) & 0xF]};
}

std::string MakeCrcText(std::string_view text) {
  return MakeCrcText(text, text.size());
}

std::string DataFrame(std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + kMinDataFrameSize);
  frame += kSoh;
  // Copied unescaped, so it must hold no EOT: the parser ends a frame at the first one.
  frame += payload;
  frame += MakeCrcText(payload);
  frame += kEot;
  return frame;
}
