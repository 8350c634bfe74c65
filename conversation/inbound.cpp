#include "conversation/inbound.h"

#include <array>
#include <cstring>

#include "frames/control_frame.h"

namespace {

// The two digits of every byte value, high digit first.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b)
    pairs[static_cast<std::size_t>(b)] = {kDigits[b >> 4], kDigits[b & 0x0F]};
  return pairs;
}();

}  // namespace

namespace {

// Sixteen bytes at a time in the compiler's vector type (SSE2 on x86-64, NEON on ARM; g++ 12
// and clang both take it): each nibble becomes '0' + n, plus 7 past 9 (so 10 lands on 'A'),
// then the high and low digits are interleaved.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

void Hex16(char* out, const char* in) {
  Bytes16 v;
  std::memcpy(&v, in, 16);
  const auto digits = [](Bytes16 n) {
    return n + static_cast<unsigned char>('0') + (reinterpret_cast<Bytes16>(n > 9) & 7);
  };
  const Bytes16 high = digits(v >> 4);
  const Bytes16 low = digits(v & 0x0F);
  const Bytes16 first =
      __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const Bytes16 second = __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                 13, 29, 14, 30, 15, 31);
  std::memcpy(out, &first, 16);
  std::memcpy(out + 16, &second, 16);
}

}  // namespace

void BytesToHexText(char* dest, const char* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) Hex16(dest + 2 * i, bytes + i);
  for (; i < count; ++i) {
    std::memcpy(dest + 2 * i, kHexPairs[static_cast<unsigned char>(bytes[i])].data(), 2);
  }
}

std::string BytesToHexText(std::string_view bytes) {
  std::string hex(bytes.size() * 2, '\0');
  BytesToHexText(hex.data(), bytes.data(), bytes.size());
  return hex;
}

std::string_view TextLineOf(std::string_view block) {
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

  if (Equals(code, kCodeAck) || Equals(code, kCodeNak)) return calls;

  const bool sub_code = Equals(code, kCodeLo) || Equals(code, kCodeLc);
  if (settings.auto_ack) {
    const bool match = Equals(number, sub_code ? sub_terminal : main_terminal);
    calls.push_back(AckReply{match ? ReplyKind::Ack : ReplyKind::Negative,
                             sub_code ? Terminal::Sub : Terminal::Main});
  }
  if (sub_code || path != InboundPath::Client) return calls;

  if (settings.auto_door_open) calls.push_back(DoorCommand{Door::Open});
  if (settings.auto_door_close) calls.push_back(DoorCommand{Door::Close});
  return calls;
}

std::string ServerConnectionLine(std::string_view prefix, std::string_view local_address,
                                 int local_port) {
  std::string line;
  line.reserve(prefix.size() + local_address.size() + 24);
  line.append(prefix)
      .append(local_address)
      .append("Local Port:")
      .append(std::to_string(local_port));
  return line;
}
