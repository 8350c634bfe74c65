#pragma once
// The memory calls of the memo's page allocator (memo_pages.cpp), one file per platform:
// memo_page_memory_posix.cpp (madvise) and memo_page_memory_win.cpp (VirtualAlloc). Private to
// the memo library.
#include <QtGlobal>

namespace page_memory {

// Brings the whole pages of [bytes, bytes + size) into memory in one call ahead of the writes
// that would otherwise fault them in one page at a time; nothing where the system has no such
// call.
void Prefault(char* bytes, qsizetype size);
// Gives the whole pages after the first `used` bytes of a block of `capacity` back to the
// system (their contents are lost, the addresses stay valid); returns the bytes from the start
// still known to be in memory (capacity when nothing was given back).
qsizetype ReleaseAfter(char* bytes, qsizetype used, qsizetype capacity);

}  // namespace page_memory
