#include "memo/memo_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Maps the whole memory pages of [bytes, bytes + size) in one call, ahead of the writes that
// would otherwise fault them in one 4 KiB page at a time (on a virtual machine each fault
// costs microseconds: a megabyte block's lines took more time faulting than rendering).
void Prefault(char* bytes, qsizetype size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t from = (base + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t to = (base + static_cast<std::uintptr_t>(size)) & ~(pageSize - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace

void PageBlock::Free::operator()(char* bytes) const {
  std::free(bytes);
}

PageBlock PageAllocator::Take(qsizetype capacity) {
  PageBlock block;
  const auto spare = std::find_if(spares_.begin(), spares_.end(), [&](const PageBlock& s) {
    return s.capacity >= capacity && s.capacity <= 2 * capacity;
  });
  if (spare != spares_.end()) {
    block = std::move(*spare);
    spares_.erase(spare);
  } else {
    block.bytes.reset(static_cast<char*>(
        std::malloc(static_cast<std::size_t>(std::max<qsizetype>(capacity, 1)))));
    if (!block.bytes) throw std::bad_alloc();
    block.capacity = capacity;
  }
  Prefault(block.bytes.get() + block.mapped, block.capacity - block.mapped);
  block.mapped = block.capacity;
  return block;
}

void PageAllocator::Give(PageBlock block) {
  if (block.capacity > kSpareBytes) return;
  spares_.push_back(std::move(block));
  qsizetype kept = 0;
  for (const PageBlock& spare : spares_) kept += spare.capacity;
  while (spares_.size() > kSpares || kept > kSpareBytes) {  // the oldest spares go
    kept -= spares_.front().capacity;
    spares_.erase(spares_.begin());
  }
}

void PageAllocator::ReleaseTail(PageBlock& block, qsizetype used) {
#ifdef __linux__
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(block.bytes.get());
  const std::uintptr_t from =
      (base + static_cast<std::uintptr_t>(used) + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t to = (base + static_cast<std::uintptr_t>(block.capacity)) & ~(pageSize - 1);
  if (to > from) {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    block.mapped = static_cast<qsizetype>(from - base);
  }
#else
  (void)block;
  (void)used;
#endif
}
