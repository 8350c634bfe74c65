#pragma once
// The blocks the inbound benchmarks send: a bulk pattern of every byte value, and noise of bytes
// 0x80-0xFF (a lead byte of code page 949 without its pair), the same in every run.
#include <cstddef>
#include <random>
#include <string>

inline std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  return bytes;
}

inline std::string NoiseBytes(std::size_t size) {
  std::mt19937 random(949);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(0x80 | (random() & 0x7F));
  return bytes;
}
