#include <windows.h>

#include <cstdint>

#include "memo_page_memory_p.h"

namespace page_memory {

namespace {

std::uintptr_t PageSize() {
  static const std::uintptr_t size = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<std::uintptr_t>(info.dwPageSize);
  }();
  return size;
}

}  // namespace

// Windows maps a page on its first write and has no call to map many at once.
void Prefault(char* bytes, qsizetype size) {
  (void)bytes;
  (void)size;
}

// MEM_RESET: the pages' contents are no longer wanted, so the system may take their memory
// without writing them out; the addresses stay valid (the block came from malloc).
qsizetype ReleaseAfter(char* bytes, qsizetype used, qsizetype capacity) {
  const std::uintptr_t page = PageSize();
  const auto base = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t from = (base + static_cast<std::uintptr_t>(used) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (base + static_cast<std::uintptr_t>(capacity)) & ~(page - 1);
  if (to <= from) return capacity;
  if (VirtualAlloc(reinterpret_cast<void*>(from), to - from, MEM_RESET, PAGE_READWRITE) == nullptr)
    return capacity;
  return static_cast<qsizetype>(from - base);
}

}  // namespace page_memory
