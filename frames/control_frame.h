#pragma once
// The ten-byte control frames the console and a terminal exchange: acknowledge, refuse, and the
// door commands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The layout, the one place it is written down: every reader and writer of control frames
// uses these names.
inline constexpr char kStx = 0x02;  // offset 0
inline constexpr char kEtx = 0x03;  // offset 9
inline constexpr std::size_t kControlFrameSize = 10;
inline constexpr std::size_t kCodeOffset = 1;  // two characters
inline constexpr std::size_t kCodeSize = 2;
inline constexpr std::size_t kNumberOffset = 3;  // the terminal number, three characters
inline constexpr std::size_t kNumberSize = 3;
inline constexpr std::size_t kFillerOffset = 6;  // the characters "00" in every frame
inline constexpr std::size_t kFillerSize = 2;
inline constexpr std::string_view kFiller = "00";
inline constexpr std::size_t kCheckOffset = 8;  // over bytes kCodeOffset to kCheckOffset - 1
inline constexpr std::size_t kEtxOffset = 9;

// Command codes
inline constexpr std::string_view kCodeAck = "60";
inline constexpr std::string_view kCodeNak = "51";
inline constexpr std::string_view kCodeDoorOpen = "DO";
inline constexpr std::string_view kCodeDoorClose = "DC";
inline constexpr std::string_view kCodeLo = "lo";
inline constexpr std::string_view kCodeLc = "lc";

// XORs the first count bytes of area and stores the check character at area[count]. A result
// of 0x20 or less is lifted by 0x20 so that it never reads as a control character or a blank.
void MakeCheckChar(unsigned char* area, int count);

// The terminal number as it goes in a frame: the first three characters of the value written
// with "%03d" (7 -> "007", -5 -> "-05", 1234 -> "123").
std::string TerminalNumber(int32_t value);

using ControlFrameBytes = std::array<unsigned char, 10>;

// STX, code (2), terminal number (3), "00", check character, ETX.
ControlFrameBytes ControlFrame(std::string_view code, std::string_view terminal_number);
