#include "connections/byte_queues.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// The first storage of a buffer; it doubles from there.
constexpr std::size_t kFirstCapacity = 4u << 10;

}  // namespace

char* InputBuffer::Reserve(std::size_t count) {
  if (capacity_ - end_ >= count) return storage_.get() + end_;
  const std::size_t waiting = size();
  if (capacity_ - waiting >= count) {
    // Enough room once the taken bytes at the front are dropped: no allocation.
    std::memmove(storage_.get(), storage_.get() + begin_, waiting);
  } else {
    std::size_t capacity = std::max(capacity_ * 2, kFirstCapacity);
    while (capacity < waiting + count) capacity *= 2;
    std::unique_ptr<char[]> grown(new char[capacity]);  // not zero-filled
    if (waiting > 0) std::memcpy(grown.get(), storage_.get() + begin_, waiting);
    storage_ = std::move(grown);
    capacity_ = capacity;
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
  if (n == 0) return 0;
  std::memcpy(out, storage_.get() + begin_, n);
  begin_ += n;
  if (begin_ == end_) Clear();
  return n;
}

void InputBuffer::Clear() {
  storage_.reset();
  capacity_ = begin_ = end_ = 0;
}

void OutputQueue::Append(const char* data, std::size_t count) {
  if (count == 0) return;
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
