/*
 * Keeps a few freed blocks for reuse and works out which whole memory pages lie inside a byte
 * range. A block goes from Take to its user, may lose its tail in ReleaseTail, and comes back
 * through Give. Its `mapped` field carries over what the next Take must make resident again.
 */
#include "memo/memo_pages.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "memo/memo_ready_pages.h"
#include "memo_page_memory_p.h"

namespace page_memory {

std::pair<char*, std::size_t> WholePagesWithin(char* begin, char* end) {
  const std::uintptr_t page = PageSize();
  // Rounds inwards, which needs a power-of-two page size. With 4096-byte pages, 5000 to 20000
  // becomes 8192 to 16384.
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (to <= from) return {nullptr, 0};
  return {reinterpret_cast<char*>(from), to - from};
}

}  // namespace page_memory

void PageBlock::Free::operator()(char* bytes) const {
  page_memory::Free(bytes);
}

PageBlock PageAllocator::Take(qsizetype capacity) {
  const auto spare = std::find_if(spares_.begin(), spares_.end(), [&](const PageBlock& s) {
    return s.capacity >= capacity && s.capacity <= 2 * capacity;
  });
  if (spare == spares_.end()) return ready_pages::Take(capacity);
  PageBlock block = std::move(*spare);
  spares_.erase(spare);
  char* bytes = block.bytes.get();
  const auto [from, size] =
      page_memory::WholePagesWithin(bytes + block.mapped, bytes + block.capacity);
  if (size > 0) page_memory::Prefault(from, size);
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
  char* bytes = block.bytes.get();
  const auto [from, size] = page_memory::WholePagesWithin(bytes + used, bytes + block.capacity);
  // If the release fails, `mapped` stays as it was, since the tail is still resident.
  if (size > 0 && page_memory::Release(from, size)) block.mapped = from - bytes;
}
