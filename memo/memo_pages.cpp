#include "memo/memo_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

#ifdef __linux__
// Ahead of a mapped block: its mapping's size (16 bytes keep the block's own alignment).
constexpr std::size_t kBlockHeader = 16;
#endif

// A block of `capacity` bytes, mapped from the system on its own rather than taken from the
// heap: among the heap's small allocations a megabyte block is placed beside them, and the
// holes they leave stay resident (a 500 MB session cost 1.18 MB per MB kept that way, 1.01
// mapped). nullptr when the system has no memory.
char* AllocateBlock(qsizetype capacity) {
#ifdef __linux__
  const std::size_t size = kBlockHeader + static_cast<std::size_t>(capacity);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return static_cast<char*>(base) + kBlockHeader;
#else
  return static_cast<char*>(
      std::malloc(static_cast<std::size_t>(std::max<qsizetype>(capacity, 1))));
#endif
}

void FreeBlock(char* bytes) {
#ifdef __linux__
  char* base = bytes - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  munmap(base, size);
#else
  std::free(bytes);
#endif
}

}  // namespace

void PageBlock::Free::operator()(char* bytes) const {
  FreeBlock(bytes);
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
    block.bytes.reset(AllocateBlock(capacity));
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
