#include "memo/memo_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "memo_page_memory_p.h"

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
  page_memory::Prefault(block.bytes.get() + block.mapped, block.capacity - block.mapped);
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
  const qsizetype kept = page_memory::ReleaseAfter(block.bytes.get(), used, block.capacity);
  if (kept < block.capacity) block.mapped = kept;
}
