#pragma once
// Fresh page blocks made ready ahead of need on a thread of their own. On a virtual machine the
// first write to a page of fresh memory costs microseconds, and a megabyte block costs
// milliseconds more than the copy into it (even with the pages mapped in advance): keeping a
// whole session, where every received block needs fresh memory, that cost held the window's
// event loop. A block from the stock has been mapped and written once by the stock's thread,
// so the window's writes into it run at the speed of memory.
//
// The stock keeps a few blocks of each size class it has been asked for (powers of two from
// 64 KiB to 4 MiB, at most kStockBytes a class), refilled after each take; nothing is made
// before a class is first asked for, and larger blocks are always made by the caller. Safe to
// call from any thread.
#include <QtGlobal>

#include "memo/memo_pages.h"

namespace ready_pages {

inline constexpr qsizetype kSmallestClass = qsizetype{64} << 10;
inline constexpr qsizetype kLargestClass = qsizetype{4} << 20;
// Bytes kept ready per size class (at least two blocks).
inline constexpr qsizetype kStockBytes = qsizetype{4} << 20;

// A block of exactly `capacity` bytes, every byte in memory (mapped == capacity) and reading
// zero: from the stock when one of its class is ready (the whole pages of the class past
// `capacity` handed back to the system), else made by the caller. Throws std::bad_alloc.
PageBlock Take(qsizetype capacity);

// How the blocks asked for so far were served, and what the stock holds (for tests).
struct Counts {
  qint64 fromStock = 0;
  qint64 madeByCaller = 0;
};
Counts CountsSoFar();
// The blocks ready in the class that serves `capacity` (0 when none serves it).
int ReadyFor(qsizetype capacity);

}  // namespace ready_pages
