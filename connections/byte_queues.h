#pragma once
// The two byte queues of a connection, as plain value types with no socket in them.
#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

// Received bytes that no handler has taken yet, oldest first, in one contiguous block: the
// system's receive writes straight into it (Reserve, then Commit what arrived) and a handler's
// Take is one memcpy. Storage is never zero-filled, grows as bytes arrive, and is given back
// as soon as the buffer is empty, so thousands of idle connections hold none. Large storage
// given back is kept in a small pool of the thread (kPooledBlocks blocks at most) for the next
// buffer that needs room: a busy stream that empties its buffer on every read would otherwise
// map fresh pages, and pay a page fault for every 4 KiB, each time. The bound on a buffer's
// size is the owner's to keep.
class InputBuffer {
 public:
  static constexpr std::size_t kPooledBlocks = 4;
  static constexpr std::size_t kSmallestPooled = 64u << 10;

  InputBuffer() = default;
  ~InputBuffer();
  InputBuffer(InputBuffer&& other) noexcept;
  InputBuffer& operator=(InputBuffer&& other) noexcept;

  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return end_ == begin_; }
  std::size_t capacity() const { return capacity_; }
  // The oldest waiting byte (size() bytes follow it).
  const char* data() const { return storage_.get() + begin_; }

  // Room for at least `count` more bytes after the waiting ones; valid until the next call
  // that changes the buffer.
  char* Reserve(std::size_t count);
  // The first `count` bytes of the reserved room now hold received bytes.
  void Commit(std::size_t count);
  // Copies up to `count` of the oldest bytes to `out` and removes them; returns how many.
  std::size_t Take(void* out, std::size_t count);
  // Drops every waiting byte and gives the storage back.
  void Clear();

  // The thread's pool of storage given back: blocks and bytes (for diagnostics and tests).
  static std::size_t PooledBlocks();
  static std::size_t PooledBytes();

 private:
  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // bytes before it were taken
  std::size_t end_ = 0;    // bytes from it on are free room
};

// Bytes handed over for sending that the system has not taken yet, oldest first. Pieces
// appended while bytes wait are gathered into chunks of about kChunk bytes, so a queue of
// many small sends leaves in few system calls.
class OutputQueue {
 public:
  static constexpr std::size_t kChunk = 64u << 10;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void Append(const char* data, std::size_t count);
  // The oldest waiting bytes that lie together (a whole send's worth or more); empty when
  // nothing waits.
  std::string_view Front() const;
  // The system took the first `count` bytes of Front().
  void Consume(std::size_t count);
  void Clear();

 private:
  std::deque<std::vector<char>> chunks_;
  std::size_t front_pos_ = 0;  // bytes of the front chunk already taken
  std::size_t size_ = 0;
};
