#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "memo_page_memory_p.h"

namespace page_memory {

namespace {

std::uintptr_t PageSize() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Ahead of a mapped block: its mapping's size (16 bytes keep the block's own alignment).
constexpr std::size_t kBlockHeader = 16;

}  // namespace

char* Allocate(qsizetype capacity) {
  const std::size_t size = kBlockHeader + static_cast<std::size_t>(capacity);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return static_cast<char*>(base) + kBlockHeader;
}

void Free(char* bytes) {
  char* base = bytes - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  munmap(base, size);
}

// On a virtual machine each fault costs microseconds: a megabyte block's lines took more time
// faulting than rendering.
void Prefault(char* bytes, qsizetype size) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = PageSize();
  const auto base = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t from = (base + page - 1) & ~(page - 1);
  const std::uintptr_t to = (base + static_cast<std::uintptr_t>(size)) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)bytes;
  (void)size;
#endif
}

qsizetype ReleaseAfter(char* bytes, qsizetype used, qsizetype capacity) {
  const std::uintptr_t page = PageSize();
  const auto base = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t from = (base + static_cast<std::uintptr_t>(used) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (base + static_cast<std::uintptr_t>(capacity)) & ~(page - 1);
  if (to <= from) return capacity;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  return static_cast<qsizetype>(from - base);
}

}  // namespace page_memory
