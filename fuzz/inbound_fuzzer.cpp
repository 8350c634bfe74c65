// The whole handling of one received block, as the read handlers run it, for both paths and any
// settings: the two terminal numbers from their fields, the text line and the hex line, the
// replies the block calls for, and the control frame each reply sends.
//
// Input: byte 0 holds the settings (bit 0 auto ACK, bit 1 auto door open, bit 2 auto door
// close, bit 3 the server path; bits 4 and 5 take the main and the sub terminal number as a
// raw 32-bit integer instead of a field's text). Bytes 1-4 are the main terminal's field, bytes
// 5-8 the sub terminal's: as text, at most three characters up to the first zero byte, the way
// an operator can type them; raw, a little-endian integer of any value. The rest is the block.
#include <QString>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "conversation/inbound.h"
#include "frames/control_frame.h"
#include "fuzz/fuzz_check.h"
#include "platform/cp949.h"
#include "platform/int_conversion.h"

namespace {

constexpr std::size_t kHeader = 9;

struct Field {
  bool raw;
  std::string_view bytes;  // four bytes

  std::string Text() const {
    const std::string_view text = bytes.substr(0, 3);
    return std::string(text.substr(0, text.find('\0')));
  }
  int32_t Raw() const {
    uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    return static_cast<int32_t>(value);
  }
};

// The terminal number a field gives, as the read handlers form it; no value when the field's
// text is not a number (the conversion error, with its message checked).
std::optional<std::string> TerminalNumberOf(const Field& field) {
  int32_t value;
  if (field.raw) {
    value = field.Raw();
  } else {
    try {
      value = StrToInt(field.Text());
    } catch (const EConvertError& error) {
      FUZZ_CHECK(error.Message() == "'" + field.Text() + "' is not a valid integer value");
      return std::nullopt;
    }
  }
  const std::string number = TerminalNumber(value);
  char printed[16];
  std::snprintf(printed, sizeof printed, "%03d", value);
  FUZZ_CHECK(number == std::string(printed, 3));
  return number;
}

void CheckTextLine(std::string_view block) {
  const std::string_view line = TextLineOf(block);
  FUZZ_CHECK(line.data() == block.data() && line.size() <= block.size());
  FUZZ_CHECK(line.find('\0') == std::string_view::npos);
  FUZZ_CHECK(line.size() == block.size() || block[line.size()] == '\0');
  // As the memo shows it: every character from one or two bytes, nothing dropped.
  const QString shown = AnsiToQString(line);
  FUZZ_CHECK(static_cast<std::size_t>(shown.size()) <= line.size());
  FUZZ_CHECK(static_cast<std::size_t>(shown.size()) * 2 >= line.size());
}

void CheckHexLine(std::string_view block) {
  const std::string hex = BytesToHexText(block);
  FUZZ_CHECK(hex.size() == 2 * block.size());
  FUZZ_CHECK(hex.find_first_not_of("0123456789ABCDEF") == std::string::npos);
  for (std::size_t i = 0; i < block.size(); ++i) {
    unsigned value = 0;
    const char* digits = hex.data() + 2 * i;
    FUZZ_CHECK(std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2);
    FUZZ_CHECK(value == static_cast<unsigned char>(block[i]));
  }
}

// The decision table of the read handlers, from bytes 1-2 and 3-5 (zero past the block's end).
std::vector<ReplyCall> ExpectedReplies(std::string_view block, const std::string& main_terminal,
                                       const std::string& sub_terminal,
                                       const ReplySettings& settings, LinkSide path) {
  const auto at = [&](std::size_t i) { return i < block.size() ? block[i] : '\0'; };
  const std::string code{at(1), at(2)};
  const std::string number{at(3), at(4), at(5)};
  std::vector<ReplyCall> calls;
  if (code == "60" || code == "51") return calls;
  const bool sub_code = code == "lo" || code == "lc";
  const std::string& own = sub_code ? sub_terminal : main_terminal;
  if (settings.auto_ack) {
    calls.push_back(AckReply{number == own ? ReplyKind::Ack : ReplyKind::Negative,
                             sub_code ? Terminal::Sub : Terminal::Main});
  }
  if (!sub_code && path == LinkSide::Client) {
    if (settings.auto_door_open) calls.push_back(DoorCommand{Door::Open});
    if (settings.auto_door_close) calls.push_back(DoorCommand{Door::Close});
  }
  return calls;
}

// The frame a reply sends, as the window's senders build it, checked byte by byte.
void CheckFrame(const ReplyCall& call, const std::string& main_terminal,
                const std::string& sub_terminal) {
  std::string_view code;
  const std::string* number = &main_terminal;
  if (const auto* reply = std::get_if<AckReply>(&call)) {
    code = reply->kind == ReplyKind::Ack ? kCodeAck : kCodeNak;
    if (reply->terminal == Terminal::Sub) number = &sub_terminal;
  } else {
    code = std::get<DoorCommand>(call).door == Door::Open ? kCodeDoorOpen : kCodeDoorClose;
  }
  const ControlFrameBytes frame = ControlFrame(code, *number);
  const std::string_view bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
  FUZZ_CHECK(bytes[0] == '\x02' && bytes[9] == '\x03');
  FUZZ_CHECK(bytes.substr(1, 2) == code);
  FUZZ_CHECK(bytes.substr(3, 3) == *number);
  FUZZ_CHECK(bytes.substr(6, 2) == "00");
  unsigned check = 0;
  for (std::size_t i = 1; i <= 7; ++i) check ^= frame[i];
  FUZZ_CHECK(frame[8] == (check <= 0x20 ? check + 0x20 : check));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::string_view input = fuzz::AsBytes(data, size);
  const uint8_t flags = data[0];
  const ReplySettings settings{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
  const LinkSide path = (flags & 8) != 0 ? LinkSide::Server : LinkSide::Client;
  const Field main_field{(flags & 16) != 0, input.substr(1, 4)};
  const Field sub_field{(flags & 32) != 0, input.substr(5, 4)};
  // The rest is the block; it ends where the input's buffer ends, so a read past it is caught.
  const std::string_view block = input.substr(kHeader);

  // Both numbers convert before any byte is taken; a failure ends the handling there.
  const std::optional<std::string> main_terminal = TerminalNumberOf(main_field);
  if (!main_terminal) return 0;
  const std::optional<std::string> sub_terminal = TerminalNumberOf(sub_field);
  if (!sub_terminal) return 0;

  CheckTextLine(block);
  CheckHexLine(block);

  const std::vector<ReplyCall> calls =
      PlanReplies(block, *main_terminal, *sub_terminal, settings, path);
  FUZZ_CHECK(calls == ExpectedReplies(block, *main_terminal, *sub_terminal, settings, path));
  for (const ReplyCall& call : calls) CheckFrame(call, *main_terminal, *sub_terminal);
  return 0;
}
