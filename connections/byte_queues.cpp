/*
 * Carries received bytes through one contiguous block and outgoing bytes through a deque of
 * chunks. Reserve readies room in the block, Commit counts what arrived, and Take copies out from
 * the front and gives the block up once it is drained. Blocks given up pass through Release, which
 * may pool them per thread, and Reserve gets storage through Acquire when it must grow. The pool
 * stays sorted by capacity, which both the search and the eviction depend on.
 */
#include "connections/byte_queues.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace {

// The first storage of a buffer; it doubles from there.
constexpr std::size_t kFirstCapacity = 4u << 10;

struct Block {
  std::unique_ptr<char[]> storage;
  std::size_t capacity;
};

// Storage that emptied buffers gave back, largest last.
std::vector<Block>& Pool() {
  // One pool per thread needs no lock. A buffer emptied on another thread leaves its block in that
  // thread's pool.
  thread_local std::vector<Block> pool;
  return pool;
}

// A block of at least `capacity` bytes: the smallest pooled one that fits, or a new one.
Block Acquire(std::size_t capacity) {
  std::vector<Block>& pool = Pool();
  // With the pool in ascending order, the first block that fits is the smallest. It may be larger
  // than asked, so the caller takes the capacity from the returned block.
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->capacity >= capacity) {
      Block block = std::move(*it);
      pool.erase(it);
      return block;
    }
  }
  return {std::unique_ptr<char[]>(new char[capacity]), capacity};  // not zero-filled
}

// Owns the storage from here on: each early return frees it when the parameter goes out of scope.
void Release(std::unique_ptr<char[]> storage, std::size_t capacity) {
  if (!storage) return;
  std::vector<Block>& pool = Pool();
  if (capacity < InputBuffer::kSmallestPooled) return;  // cheap to allocate again
  // With 64, 128, 256 and 512 KiB pooled, a 128 KiB block evicts the 64 KiB one, while another 64
  // KiB block is simply freed.
  if (pool.size() == InputBuffer::kPooledBlocks) {
    if (pool.front().capacity >= capacity) return;
    pool.erase(pool.begin());  // the smallest makes room
  }
  const auto at =
      std::find_if(pool.begin(), pool.end(), [&](const Block& b) { return b.capacity > capacity; });
  pool.insert(at, Block{std::move(storage), capacity});
}

}  // namespace

InputBuffer::~InputBuffer() {
  Clear();
}

InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)) {}

InputBuffer& InputBuffer::operator=(InputBuffer&& other) noexcept {
  if (this != &other) {
    // Sends this buffer's own block through Release; the assignment below would free it without
    // offering it to the pool.
    Clear();
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

char* InputBuffer::Reserve(std::size_t count) {
  if (capacity_ - end_ >= count) return storage_.get() + end_;
  const std::size_t waiting = size();
  // With capacity 4096, begin_ 3000 and end_ 4000, a request for 2000 finds 96 bytes at the tail
  // but 3096 in all, so the 1000 waiting bytes move down. The ranges may overlap, hence memmove.
  if (capacity_ - waiting >= count) {
    // Enough room once the taken bytes at the front are dropped: no allocation.
    std::memmove(storage_.get(), storage_.get() + begin_, waiting);
  } else {
    // With capacity 4096, 3000 bytes waiting and 10000 asked, 8192 is still below 13000, so it
    // doubles again to 16384.
    std::size_t capacity = std::max(capacity_ * 2, kFirstCapacity);
    while (capacity < waiting + count) capacity *= 2;
    Block grown = Acquire(capacity);
    if (waiting > 0) std::memcpy(grown.storage.get(), storage_.get() + begin_, waiting);
    Release(std::move(storage_), capacity_);
    storage_ = std::move(grown.storage);
    capacity_ = grown.capacity;
  }
  begin_ = 0;
  end_ = waiting;
  return storage_.get() + end_;
}

void InputBuffer::Commit(std::size_t count) {
  assert(count <= capacity_ - end_);
  end_ += count;
}

std::size_t InputBuffer::Take(void* out, std::size_t count) {
  const std::size_t n = std::min(count, size());
  // Leaves reserved but uncommitted storage in place and keeps a null storage pointer away from
  // memcpy.
  if (n == 0) return 0;
  std::memcpy(out, storage_.get() + begin_, n);
  begin_ += n;
  if (begin_ == end_) Clear();
  return n;
}

void InputBuffer::Clear() {
  Release(std::move(storage_), capacity_);
  storage_.reset();
  capacity_ = begin_ = end_ = 0;
}

std::size_t InputBuffer::PooledBlocks() {
  return Pool().size();
}

std::size_t InputBuffer::PooledBytes() {
  std::size_t bytes = 0;
  for (const Block& b : Pool()) bytes += b.capacity;
  return bytes;
}

void OutputQueue::Append(const char* data, std::size_t count) {
  if (count == 0) return;
  // The size is checked before the append, so a chunk may pass kChunk: one of 65535 bytes still
  // accepts 10000 more. Growing a chunk can move its bytes, so a view from Front() must not be
  // used after an Append.
  if (!chunks_.empty() && chunks_.back().size() < kChunk)
    chunks_.back().insert(chunks_.back().end(), data, data + count);
  else
    chunks_.emplace_back(data, data + count);
  size_ += count;
}

std::string_view OutputQueue::Front() const {
  if (chunks_.empty()) return {};
  const std::vector<char>& front = chunks_.front();
  return std::string_view(front.data() + front_pos_, front.size() - front_pos_);
}

void OutputQueue::Consume(std::size_t count) {
  assert(!chunks_.empty() && count <= chunks_.front().size() - front_pos_);
  front_pos_ += count;
  size_ -= count;
  // A used-up chunk goes at once, so Front() is empty only when the whole queue is.
  if (front_pos_ == chunks_.front().size()) {
    chunks_.pop_front();
    front_pos_ = 0;
  }
}

void OutputQueue::Clear() {
  chunks_.clear();
  front_pos_ = 0;
  size_ = 0;
}
