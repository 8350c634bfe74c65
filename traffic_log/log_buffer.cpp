/*
 * Bytes gather in one fixed block, which goes to the sink when the next piece lacks room. The hex
 * and decimal helpers write straight into that block through Reserve and Commit.
 */
#include "traffic_log/log_buffer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/byte_text.h"

LogBuffer::LogBuffer(std::size_t capacity, Sink sink)
    : capacity_(std::max(capacity, kMinCapacity)), sink_(std::move(sink)) {
  block_.data.reset(new char[capacity_]);
}

void LogBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (room() == 0) Drain();
    const std::size_t n = std::min(room(), bytes.size());
    std::memcpy(block_.data.get() + block_.size, bytes.data(), n);
    block_.size += n;
    bytes.remove_prefix(n);
  }
}

void LogBuffer::Drain() {
  if (block_.size == 0) return;
  sink_(block_);
  block_.size = 0;
}

void AppendHex(LogBuffer& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    // A byte's two digits stay together: with room for 1 character the block is drained first, so
    // n is at least 1 and the loop advances.
    if (out.room() < 2) out.Drain();
    const std::size_t n = std::min(left, out.room() / 2);
    char* p = out.Reserve(2 * n);
    BytesToHexText(p, reinterpret_cast<const char*>(in), n);
    out.Commit(p + 2 * n);
    in += n;
    left -= n;
  }
}

void AppendDecimal(LogBuffer& out, std::uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits.
  char* p = out.Reserve(20);
  out.Commit(std::to_chars(p, p + 20, value).ptr);
}
