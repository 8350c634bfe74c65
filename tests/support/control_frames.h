#pragma once
// A control frame as the bytes a test sends or expects: Frame("60", "100") is
// 02 '6' '0' '1' '0' '0' '0' '0' CHECK 03.
#include <string>
#include <string_view>

#include "frames/control_frame.h"

inline std::string Frame(std::string_view code, std::string_view number) {
  const ControlFrameBytes f = ControlFrame(code, number);
  return std::string(f.begin(), f.end());
}
