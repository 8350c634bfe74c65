// The data frame builder over any payload (zero bytes and bytes from 0x80 up included): the
// frame's layout, and its CRC text against the bit-by-bit CRC-16/ARC, over the whole payload
// and over a prefix of any count.
#include <algorithm>
#include <cstdio>
#include <string>

#include "frames/data_frame.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/reference_crc.h"

namespace {

// "%04X" of the CRC, then its last two digits first: the low byte leads.
std::string ReferenceCrcText(std::string_view bytes) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", ReferenceCrc16Arc(bytes));
  return {digits[2], digits[3], digits[0], digits[1]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view payload = fuzz::AsBytes(data, size);

  FUZZ_CHECK(Crc16Arc(payload) == ReferenceCrc16Arc(payload));

  const std::string frame = DataFrame(payload);
  FUZZ_CHECK(frame.size() == payload.size() + 6);
  FUZZ_CHECK(frame.front() == '\x01');
  FUZZ_CHECK(frame.back() == '\x04');
  FUZZ_CHECK(frame.compare(1, payload.size(), payload) == 0);
  FUZZ_CHECK(frame.substr(1 + payload.size(), 4) == ReferenceCrcText(payload));

  // A count of the payload's first byte: within the payload, or past its end (then all of it).
  const std::size_t count = size > 0 ? data[0] : 0;
  FUZZ_CHECK(MakeCrcText(payload, count) ==
             ReferenceCrcText(payload.substr(0, std::min(count, payload.size()))));
  return 0;
}
