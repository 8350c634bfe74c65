#pragma once
// What a send command puts on the wire: the frame's bytes, built by the project's own frame
// codecs, and how they are cut into writes.
#include <string>
#include <string_view>
#include <vector>

#include "terminal/command.h"

// The bytes of the frame. A control frame without a number carries own_number. bad_check
// spoils the check character (control) or the first digit of the CRC text (data) so that it
// is always wrong; raw bytes go as they are.
std::string FrameBytes(const FrameSpec& frame, std::string_view own_number);

// The writes of one send, in order: the bytes (twice over with `twice`) cut at the split
// offsets (offsets past the end are ignored), or one byte a write when paced. Never an empty
// write.
std::vector<std::string> CutIntoWrites(const std::string& bytes, const Delivery& delivery);
