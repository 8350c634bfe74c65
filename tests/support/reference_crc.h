#pragma once
// CRC-16/ARC bit by bit, straight from its definition (reflected polynomial 0xA001, initial
// value 0, no final XOR): the oracle the table-driven CRC is checked and measured against.
// It shares nothing with the table.
#include <cstdint>
#include <string_view>

inline uint16_t ReferenceCrc16Arc(std::string_view bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}
