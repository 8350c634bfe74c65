#pragma once
// The memory calls of the memo's page allocator (memo_pages.cpp) and of the kept blocks' chunks,
// one file per platform: memo_page_memory_posix.cpp (mmap, madvise) and
// memo_page_memory_win.cpp (VirtualAlloc). Private to the memo library.
#include <QtGlobal>

namespace page_memory {

// A block of `capacity` bytes, mapped from the system on its own rather than taken from the
// heap: among the heap's small allocations a megabyte block is placed beside them, and the
// holes they leave stay resident (a 500 MB session cost 1.18 MB per MB kept that way, 1.01
// mapped). nullptr when the system has no memory. Given back with Free.
char* Allocate(qsizetype capacity);
void Free(char* bytes);
// Brings the whole pages of [bytes, bytes + size) into memory in one call ahead of the writes
// that would otherwise fault them in one page at a time; nothing where the system has no such
// call.
void Prefault(char* bytes, qsizetype size);
// Gives the whole pages after the first `used` bytes of a block of `capacity` back to the
// system (their contents are lost, the addresses stay valid); returns the bytes from the start
// still known to be in memory (capacity when nothing was given back).
qsizetype ReleaseAfter(char* bytes, qsizetype used, qsizetype capacity);

}  // namespace page_memory
