#pragma once
// The memory calls of the memo's page allocator (memo_pages.cpp) and of the kept blocks' chunks,
// one file per platform: memo_page_memory_posix.cpp (mmap, madvise) and
// memo_page_memory_win.cpp (VirtualAlloc). Private to the memo library.
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace page_memory {

// A block of `capacity` bytes, mapped from the system on its own rather than taken from the
// heap: among the heap's small allocations a megabyte block is placed beside them, and the
// holes they leave stay resident (a 500 MB session cost 1.18 MB per MB kept that way, 1.01
// mapped). nullptr when the system has no memory. Given back with Free.
char* Allocate(qsizetype capacity);
void Free(char* bytes);
// Brings the whole pages [from, from + size) into memory in one call ahead of the writes that
// would otherwise fault them in one page at a time; nothing where the system has no such call.
void Prefault(char* from, std::size_t size);
// The size of a memory page.
std::uintptr_t PageSize();
// The whole memory pages inside [begin, end): where they start and their size (0 for none).
std::pair<char*, std::size_t> WholePagesWithin(char* begin, char* end);
// Gives the whole pages [from, from + size) back to the system (their contents are lost, the
// addresses stay valid); false where it could not.
bool Release(char* from, std::size_t size);

}  // namespace page_memory
