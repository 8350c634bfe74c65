#include "frames/control_frame.h"

#include <charconv>

namespace {

// Copies up to size characters of text to dest; missing characters are zero bytes.
void CopyField(unsigned char* dest, std::string_view text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    dest[i] = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  }
}

}  // namespace

void MakeCheckChar(unsigned char* area, int count) {
  unsigned char check = 0;
  for (int i = 0; i < count; ++i) check ^= area[i];
  if (check <= 0x20) check += 0x20;
  area[count] = check;
}

std::string TerminalNumber(int32_t value) {
  // "%03d" without printf: sign, then the digits padded with zeros to three characters in all.
  char digits[16];
  const bool negative = value < 0;
  const auto magnitude =
      negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  std::string text = negative ? "-" : "";
  const auto width = static_cast<std::size_t>(end - digits) + text.size();
  if (width < 3) text.append(3 - width, '0');
  text.append(digits, end);
  text.resize(3);
  return text;
}

ControlFrameBytes ControlFrame(std::string_view code, std::string_view terminal_number) {
  ControlFrameBytes frame{};
  frame[0] = kStx;
  CopyField(&frame[kCodeOffset], code, kCodeSize);
  CopyField(&frame[kNumberOffset], terminal_number, kNumberSize);
  CopyField(&frame[kFillerOffset], kFiller, kFillerSize);
  MakeCheckChar(&frame[kCodeOffset], static_cast<int>(kCheckOffset - kCodeOffset));
  frame[kEtxOffset] = kEtx;
  return frame;
}
