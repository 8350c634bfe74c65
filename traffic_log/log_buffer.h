#pragma once
// The line buffer of the traffic log and the plain pieces written into it (hex, counts).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// A block of a log buffer: `size` bytes held in `data`. Every block of one buffer has the same
// capacity.
struct LogBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Bytes on their way to the file. Lines are written straight into a block allocated once, so a
// line costs no allocation; when the block is full, it goes to the sink, so a line may be
// longer than the block (a large received block goes out in pieces as it is formatted) and
// memory stays the same whatever passes through.
class LogBuffer {
 public:
  // Takes the bytes of a block. On return the block must hold nothing and have room for the
  // capacity again: the sink wrote the bytes out, or swapped in an empty block of the same
  // capacity and keeps the full one.
  using Sink = std::function<void(LogBlock& block)>;
  // Room for the longest piece written in one go (a time, a count, an escape); a smaller
  // capacity is raised to this.
  static constexpr std::size_t kMinCapacity = 64;

  LogBuffer(std::size_t capacity, Sink sink);

  bool empty() const { return block_.size == 0; }
  std::size_t size() const { return block_.size; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - block_.size; }

  // Where at least n bytes (n at most the capacity) can be written: the block goes to the sink
  // first when it has less room. Write there, then Commit the end of what was written.
  char* Reserve(std::size_t n) {
    if (room() < n) Drain();
    return block_.data.get() + block_.size;
  }
  void Commit(const char* end) { block_.size = static_cast<std::size_t>(end - block_.data.get()); }

  void Append(char c) {
    *Reserve(1) = c;
    ++block_.size;
  }
  // Any length: hands full blocks to the sink as often as needed.
  void Append(std::string_view bytes);

  // Hands what is held to the sink, then holds nothing.
  void Drain();
  // Forgets what is held.
  void Discard() { block_.size = 0; }

 private:
  std::size_t capacity_;
  LogBlock block_;
  Sink sink_;
};

// Every byte as two uppercase hex digits, no separator (as the hex memo shows them).
void AppendHex(LogBuffer& out, std::string_view bytes);

// A count in decimal.
void AppendDecimal(LogBuffer& out, std::uint64_t value);
