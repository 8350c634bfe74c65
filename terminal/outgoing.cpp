#include "terminal/outgoing.h"

#include "frames/control_frame.h"
#include "frames/data_frame.h"

std::string FrameBytes(const FrameSpec& frame, std::string_view own_number) {
  switch (frame.kind) {
    case FrameKind::Control: {
      ControlFrameBytes bytes =
          ControlFrame(frame.code, frame.number.value_or(std::string(own_number)));
      if (frame.bad_check) bytes[kCheckOffset] ^= 0x01;
      return std::string(bytes.begin(), bytes.end());
    }
    case FrameKind::Data: {
      std::string bytes = DataFrame(frame.payload);
      if (frame.bad_check) {
        char& digit = bytes[kPayloadOffset + frame.payload.size()];
        digit = digit == '0' ? '1' : '0';
      }
      return bytes;
    }
    case FrameKind::Raw:
      break;
  }
  return frame.payload;
}

std::vector<std::string> CutIntoWrites(const std::string& bytes, const Delivery& delivery) {
  const std::string all = delivery.twice ? bytes + bytes : bytes;
  std::vector<std::string> writes;
  if (delivery.byte_by_byte) {
    for (char c : all) writes.emplace_back(1, c);
    return writes;
  }
  std::size_t start = 0;
  for (std::size_t at : delivery.split_at) {
    if (at >= all.size()) break;
    writes.push_back(all.substr(start, at - start));
    start = at;
  }
  if (start < all.size()) writes.push_back(all.substr(start));
  return writes;
}
