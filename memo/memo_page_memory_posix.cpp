#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "memo_page_memory_p.h"

namespace page_memory {

namespace {

std::uintptr_t PageSize() {
  static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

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
