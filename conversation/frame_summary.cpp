/*
 * Cuts a link's received bytes into control frames (STX to ETX, fixed length) and data frames (SOH
 * to EOT), and puts the last thing finished into words. Feed walks the bytes from the front:
 * ControlAt or DataAt judges each possible start, a whole frame goes to its Describe function, and
 * bytes that start nothing are gathered into runs. A start that may still be completed is kept in
 * waiting_ and put before the next block, so blocks must be fed in the order received.
 */
#include "conversation/frame_summary.h"

#include <cstdio>
#include <cstring>

#include "frames/control_frame.h"
#include "frames/data_frame.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kSoh = 0x01;
constexpr char kEot = 0x04;
constexpr std::size_t kControlSize = 10;
// The longest data frame looked for: the frame area of the console's own data frames.
constexpr std::size_t kMaxDataFrame = 256;
constexpr std::size_t kPayloadShown = 32;

// Printable ASCII as it is, every other byte as \xHH.
void AppendShown(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0x80 would reach %02X as a negative int and no longer
    // fit two digits.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out.push_back(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
}

std::string HexByte(unsigned char byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// What starts at `at`: a whole frame, a frame that may still finish, or not a frame.
enum class Start { Frame, Unfinished, NotAFrame };

Start ControlAt(std::string_view bytes, std::size_t at) {
  // Fewer than ten bytes wait whatever they hold, because the ETX that decides is the tenth byte.
  if (bytes.size() - at < kControlSize) return Start::Unfinished;
  return bytes[at + kControlSize - 1] == kEtx ? Start::Frame : Start::NotAFrame;
}

// The end (index of the EOT) of a data frame starting at `at`, or npos.
Start DataAt(std::string_view bytes, std::size_t at, std::size_t& eot) {
  // With at = 10 and 100 bytes the limit is 100, and a missing EOT leaves the frame unfinished;
  // with at = 0 and 300 bytes it is 256, and a missing EOT rules a frame out.
  const std::size_t limit = std::min(bytes.size(), at + kMaxDataFrame);
  const void* found = std::memchr(bytes.data() + at + 1, kEot, limit - at - 1);
  if (found != nullptr) {
    eot = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    // Four bytes are the CRC text, so exactly four means an empty payload. DescribeData's size
    // arithmetic relies on this minimum.
    return eot - at - 1 >= 4 ? Start::Frame : Start::NotAFrame;
  }
  return limit == bytes.size() && bytes.size() - at < kMaxDataFrame ? Start::Unfinished
                                                                    : Start::NotAFrame;
}

void DescribeControl(std::string_view frame, FrameTexts& out) {
  out.last_frame.clear();
  AppendShown(out.last_frame, frame.substr(1, 2));
  out.last_frame.push_back(' ');
  AppendShown(out.last_frame, frame.substr(3, 3));
  unsigned char area[9] = {};
  // The check covers bytes 1 to 7 and the received character is byte 8; the expected one is read
  // from area[7], just behind the copy.
  std::memcpy(area, frame.data() + 1, 7);
  MakeCheckChar(area, 7);
  const auto got = static_cast<unsigned char>(frame[8]);
  if (area[7] == got)
    out.check = "ok";
  else
    out.check = "bad check character " + HexByte(got) + ", expected " + HexByte(area[7]);
}

void DescribeData(std::string_view frame, FrameTexts& out) {
  // SOH, four CRC characters and EOT make the six: a 10-byte frame has its payload at 1 to 4 and
  // its CRC at 5 to 8.
  const std::string_view payload = frame.substr(1, frame.size() - 6);
  const std::string_view crc = frame.substr(frame.size() - 5, 4);
  out.last_frame = "data ";
  AppendShown(out.last_frame, payload.substr(0, kPayloadShown));
  if (payload.size() > kPayloadShown) out.last_frame += "...";
  const std::string expected = MakeCrcText(payload);
  if (crc == expected) {
    out.check = "ok";
  } else {
    out.check = "bad CRC ";
    AppendShown(out.check, crc);
    out.check += ", expected " + expected;
  }
}

void DescribeNotAFrame(std::size_t count, FrameTexts& out) {
  out.last_frame = std::to_string(count) + (count == 1 ? " byte" : " bytes") + " not a frame";
  out.check = "bad: not a frame";
}

}  // namespace

bool FrameStream::Feed(std::string_view block, FrameTexts& last, std::uint64_t& bad) {
  // What waited is joined with the block only when something waited.
  std::string joined;
  std::string_view bytes = block;
  if (!waiting_.empty()) {
    joined = std::move(waiting_);
    joined.append(block);
    // The walk views joined from here on; a leftover is copied back into waiting_ before joined
    // goes away.
    bytes = joined;
  }
  waiting_.clear();
  bool described = false;
  std::size_t junk = 0;
  const auto end_junk = [&] {
    if (junk == 0) return;
    DescribeNotAFrame(junk, last);
    ++bad;
    described = true;
    junk = 0;
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char c = bytes[at];
    Start start = Start::NotAFrame;
    std::size_t eot = 0;
    if (c == kStx)
      start = ControlAt(bytes, at);
    else if (c == kSoh)
      start = DataAt(bytes, at, eot);
    if (start == Start::NotAFrame) {
      // Only one byte is given up, so a frame that begins inside a false start is still found.
      ++junk;
      ++at;
      continue;
    }
    end_junk();
    if (start == Start::Unfinished) {
      waiting_.assign(bytes.substr(at));
      break;
    }
    const std::size_t size = c == kStx ? kControlSize : eot - at + 1;
    const std::string_view frame = bytes.substr(at, size);
    if (c == kStx)
      DescribeControl(frame, last);
    else
      DescribeData(frame, last);
    // The text doubles as the flag: the Describe functions must write exactly "ok" for a good
    // frame.
    if (last.check != "ok") ++bad;
    described = true;
    at += size;
  }
  // A run ends with its block; if it goes on in the next one, it counts in bad again.
  end_junk();
  return described;
}
