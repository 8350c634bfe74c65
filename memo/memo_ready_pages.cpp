#include "memo/memo_ready_pages.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "memo_page_memory_p.h"

namespace ready_pages {

namespace {

constexpr int kClasses = 7;  // 64 KiB .. 4 MiB
static_assert((kSmallestClass << (kClasses - 1)) == kLargestClass);

// The class that serves `capacity`, or -1 when it is larger than the largest.
int ClassOf(qsizetype capacity) {
  qsizetype size = kSmallestClass;
  for (int c = 0; c < kClasses; ++c, size <<= 1) {
    if (capacity <= size) return c;
  }
  return -1;
}

qsizetype SizeOf(int c) {
  return kSmallestClass << c;
}

std::size_t DepthOf(int c) {
  return static_cast<std::size_t>(std::max<qsizetype>(2, kStockBytes / SizeOf(c)));
}

// Maps a block and writes each of its pages once. nullptr when the system has no memory.
char* MakeReady(qsizetype capacity) {
  char* bytes = page_memory::Allocate(capacity);
  if (bytes == nullptr) return nullptr;
  const auto [from, size] = page_memory::WholePagesWithin(bytes, bytes + capacity);
  if (size > 0) page_memory::Prefault(from, size);
  // The mapping's own first page (before `from`) holds its header and is written already.
  const std::size_t page = page_memory::PageSize();
  for (std::size_t at = 0; at < size; at += page) static_cast<volatile char*>(from)[at] = 0;
  return bytes;
}

class Stock {
 public:
  static Stock& Instance() {
    // Lives as long as the process, and so does its thread: a block may be asked for while
    // static objects are destroyed at exit.
    static Stock* stock = new Stock;
    return *stock;
  }

  PageBlock Take(qsizetype capacity) {
    PageBlock block;
    block.capacity = capacity;
    block.mapped = capacity;
    const int c = ClassOf(capacity);
    char* ready = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (c >= 0) {
        wanted_[c] = true;
        if (!ready_[c].empty()) {
          ready = ready_[c].back();
          ready_[c].pop_back();
        }
      }
      ++(ready != nullptr ? counts_.fromStock : counts_.madeByCaller);
    }
    if (c >= 0) refill_.notify_one();
    if (ready != nullptr) {
      // The class's pages past the block go back: they would stay resident unused.
      const auto [from, size] = page_memory::WholePagesWithin(ready + capacity, ready + SizeOf(c));
      if (size > 0) page_memory::Release(from, size);
      block.bytes.reset(ready);
      return block;
    }
    block.bytes.reset(MakeReady(capacity));
    if (!block.bytes) throw std::bad_alloc();
    return block;
  }

  Counts CountsSoFar() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

  int ReadyFor(qsizetype capacity) {
    const int c = ClassOf(capacity);
    std::lock_guard lock(mutex_);
    return c < 0 ? 0 : static_cast<int>(ready_[c].size());
  }

 private:
  Stock() : thread_([this] { Run(); }) { thread_.detach(); }

  // The first class asked for that lacks blocks, or -1.
  int Lacking() const {
    for (int c = 0; c < kClasses; ++c) {
      if (wanted_[c] && ready_[c].size() < DepthOf(c)) return c;
    }
    return -1;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      refill_.wait(lock, [this] { return Lacking() >= 0; });
      const int c = Lacking();
      lock.unlock();
      char* block = MakeReady(SizeOf(c));
      lock.lock();
      if (block == nullptr) {
        wanted_[c] = false;  // no memory: the callers make their own until asked again
        continue;
      }
      ready_[c].push_back(block);
    }
  }

  std::mutex mutex_;
  std::condition_variable refill_;
  std::array<std::vector<char*>, kClasses> ready_;
  std::array<bool, kClasses> wanted_{};
  Counts counts_;
  std::thread thread_;
};

}  // namespace

PageBlock Take(qsizetype capacity) {
  return Stock::Instance().Take(capacity);
}

Counts CountsSoFar() {
  return Stock::Instance().CountsSoFar();
}

int ReadyFor(qsizetype capacity) {
  return Stock::Instance().ReadyFor(capacity);
}

}  // namespace ready_pages
