#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "memo_page_memory_p.h"

namespace page_memory {

std::uintptr_t PageSize() {
  static const std::uintptr_t size = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<std::uintptr_t>(info.dwPageSize);
  }();
  return size;
}

// Committed on its own; VirtualFree with MEM_RELEASE gives the whole reservation back.
char* Allocate(qsizetype capacity) {
  return static_cast<char*>(VirtualAlloc(nullptr,
                                         static_cast<SIZE_T>(std::max<qsizetype>(capacity, 1)),
                                         MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void Free(char* bytes) {
  VirtualFree(bytes, 0, MEM_RELEASE);
}

// Windows maps a page on its first write and has no call to map many at once.
void Prefault(char* from, std::size_t size) {
  (void)from;
  (void)size;
}

// MEM_RESET: the pages' contents are no longer wanted, so the system may take their memory
// without writing them out; the addresses stay valid.
bool Release(char* from, std::size_t size) {
  return VirtualAlloc(from, size, MEM_RESET, PAGE_READWRITE) != nullptr;
}

}  // namespace page_memory
