#pragma once
// The storage of the memo's pages and of the received blocks' bytes, apart from what they hold:
// blocks mapped from the system on their own (not from the heap), made resident ahead of the
// writes that fill them, their unused tail handed back, and freed blocks kept for
// the next pages. At a steady flow one page leaves for every page that comes, and fresh memory
// costs a page fault every 4 KiB (on a virtual machine, microseconds each): fresh blocks come
// from a stock made ready on a thread of its own (memo_ready_pages.h).
#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <vector>

struct PageBlock {
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char[], Free> bytes;
  qsizetype capacity = 0;
  qsizetype mapped = 0;  // bytes from the start known to be in memory
};

class PageAllocator {
 public:
  // Freed blocks kept for reuse: at most this many, and this many bytes.
  static constexpr std::size_t kSpares = 4;
  static constexpr qsizetype kSpareBytes = qsizetype{8} << 20;

  // A block of at least `capacity` bytes, every byte in memory: a spare one when one is big
  // enough and not much bigger (at most twice), else a fresh one of exactly `capacity`.
  // Throws std::bad_alloc.
  PageBlock Take(qsizetype capacity);
  // A page's block once its lines have left: kept for reuse (the oldest spares go first past
  // the bounds), or freed when larger than kSpareBytes.
  void Give(PageBlock block);
  // Frees every spare.
  void Clear() { spares_.clear(); }
  std::size_t spareCount() const { return spares_.size(); }

  // Hands the whole memory pages past the first `used` bytes back to the system (they read as
  // zeros again if written later); the block keeps its capacity for reuse.
  static void ReleaseTail(PageBlock& block, qsizetype used);

 private:
  std::vector<PageBlock> spares_;
};
