#pragma once
// Control frames as the bytes a test sends or expects.
#include <string>
#include <string_view>

#include "frames/control_frame.h"

// Frame("60", "100") is 02 '6' '0' '1' '0' '0' '0' '0' CHECK 03, as the codec builds it.
inline std::string Frame(std::string_view code, std::string_view number) {
  const ControlFrameBytes f = ControlFrame(code, number);
  return std::string(f.begin(), f.end());
}

// The ACK ("60") for terminal 100, the frame most tests send or expect: written out byte by
// byte rather than built, so a test that expects it checks the codec too
// (02 36 30 31 30 30 30 30 37 03; the check character is '7').
inline const std::string kAck100(
    "\x02"
    "60100007\x03",
    10);
