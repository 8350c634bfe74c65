#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "memo_page_memory_p.h"

namespace page_memory {

std::uintptr_t PageSize() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

namespace {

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
void Prefault(char* from, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  madvise(from, size, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)size;
#endif
}

bool Release(char* from, std::size_t size) {
  return madvise(from, size, MADV_DONTNEED) == 0;
}

}  // namespace page_memory
