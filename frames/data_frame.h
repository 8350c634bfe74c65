#pragma once
// Data frames: SOH, the payload, its CRC as four characters, EOT.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The layout: SOH, the payload (no length field, nothing escaped), the CRC text, EOT.
inline constexpr char kSoh = 0x01;
inline constexpr char kEot = 0x04;
inline constexpr std::size_t kPayloadOffset = 1;
inline constexpr std::size_t kCrcTextSize = 4;
// SOH, CRC text and EOT: the bytes of a frame with an empty payload.
inline constexpr std::size_t kMinDataFrameSize = kCrcTextSize + 2;

// CRC-16/ARC (polynomial 0x8005 reflected, initial value 0, no final XOR).
uint16_t Crc16Arc(std::string_view bytes);

// The CRC of the first count bytes of text as it goes in a frame: the "%04X" digits of the
// low byte first, then those of the high byte (0xF945 -> "45F9").
std::string MakeCrcText(std::string_view text, std::size_t count);
// The same over the whole text.
std::string MakeCrcText(std::string_view text);

// SOH, payload, CRC text, EOT: payload.size() + 6 bytes. No length limit.
std::string DataFrame(std::string_view payload);
