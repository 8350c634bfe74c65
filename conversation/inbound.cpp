/*
 * Turns a received block into its display text and into the list of automatic replies, without
 * sending anything or keeping state. PlanReplies reads the code and number at fixed positions
 * through FieldAt, which pads short blocks, so no block is too short to be judged.
 */
#include "conversation/inbound.h"

#include <array>

#include "frames/control_frame.h"

std::string_view TextLineOf(std::string_view block) {
  // Without a zero byte find gives npos and the whole block is returned, as a view that lives no
  // longer than the block's bytes.
  return block.substr(0, block.find('\0'));
}

namespace {

// Bytes `from` to `from + N - 1` of the block, zero where the block is shorter.
template <std::size_t N>
std::array<char, N> FieldAt(std::string_view block, std::size_t from) {
  std::array<char, N> field{};
  for (std::size_t i = 0; i < N && from + i < block.size(); ++i) field[i] = block[from + i];
  return field;
}

template <std::size_t N>
bool Equals(const std::array<char, N>& field, std::string_view text) {
  // A text of another length never matches, so a terminal number not exactly N characters long
  // gets the negative reply.
  return text.size() == N && std::string_view(field.data(), N) == text;
}

}  // namespace

std::vector<ReplyCall> PlanReplies(std::string_view block, std::string_view main_terminal,
                                   std::string_view sub_terminal, const ReplySettings& settings,
                                   InboundPath path) {
  // The positions of a control frame's code and terminal number, whatever the block holds.
  const auto code = FieldAt<kCodeSize>(block, kCodeOffset);
  const auto number = FieldAt<kNumberSize>(block, kNumberOffset);
  std::vector<ReplyCall> calls;

  // Replies are not answered in turn, or two automatic ends could go on acknowledging each other.
  if (Equals(code, kCodeAck) || Equals(code, kCodeNak)) return calls;

  const bool sub_code = Equals(code, kCodeLo) || Equals(code, kCodeLc);
  if (settings.auto_ack) {
    const bool match = Equals(number, sub_code ? sub_terminal : main_terminal);
    calls.push_back(AckReply{match ? ReplyKind::Ack : ReplyKind::Negative,
                             sub_code ? Terminal::Sub : Terminal::Main});
  }
  if (sub_code || path != InboundPath::Client) return calls;

  // The door commands depend neither on auto_ack nor on whether the number matched.
  if (settings.auto_door_open) calls.push_back(DoorCommand{Door::Open});
  if (settings.auto_door_close) calls.push_back(DoorCommand{Door::Close});
  return calls;
}

std::string ServerConnectionLine(std::string_view prefix, std::string_view local_address,
                                 int local_port) {
  std::string line;
  // 24 covers the 11 characters of "Local Port:" and up to 11 for a 32-bit int.
  line.reserve(prefix.size() + local_address.size() + 24);
  line.append(prefix)
      .append(local_address)
      .append("Local Port:")
      .append(std::to_string(local_port));
  return line;
}
