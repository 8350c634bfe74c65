// The memo's page allocator alone: which freed blocks come back, and how many are kept; and the
// stock of fresh blocks made ready ahead on a thread of its own.
#include "memo/memo_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memo/memo_ready_pages.h"

namespace {

constexpr qsizetype kPage = qsizetype{256} << 10;

TEST(PageAllocator, AFreedBlockServesTheNextPageOfAboutItsSize) {
  PageAllocator allocator;
  PageBlock first = allocator.Take(kPage);
  ASSERT_TRUE(first.bytes);
  EXPECT_EQ(first.capacity, kPage);
  EXPECT_EQ(first.mapped, kPage);
  std::memset(first.bytes.get(), 'x', static_cast<std::size_t>(kPage));  // every byte usable
  const char* storage = first.bytes.get();
  allocator.Give(std::move(first));
  EXPECT_EQ(allocator.spareCount(), 1u);

  // Less than half its size: a fresh block, the spare stays.
  PageBlock small = allocator.Take(kPage / 4);
  EXPECT_NE(small.bytes.get(), storage);
  EXPECT_EQ(small.capacity, kPage / 4);
  EXPECT_EQ(allocator.spareCount(), 1u);

  // Half its size or more: the spare, with its whole capacity.
  PageBlock again = allocator.Take(kPage / 2);
  EXPECT_EQ(again.bytes.get(), storage);
  EXPECT_EQ(again.capacity, kPage);
  EXPECT_EQ(allocator.spareCount(), 0u);
}

TEST(PageAllocator, KeepsAtMostItsSparesAndNoneTooLarge) {
  PageAllocator allocator;
  std::vector<PageBlock> pages;
  for (std::size_t i = 0; i < PageAllocator::kSpares + 3; ++i)
    pages.push_back(allocator.Take(kPage));
  for (PageBlock& page : pages) allocator.Give(std::move(page));
  EXPECT_EQ(allocator.spareCount(), PageAllocator::kSpares);
  allocator.Give(allocator.Take(PageAllocator::kSpareBytes + 1));
  EXPECT_EQ(allocator.spareCount(), PageAllocator::kSpares);
  allocator.Clear();
  EXPECT_EQ(allocator.spareCount(), 0u);
}

// A block whose tail went back to the system keeps its capacity; what it still holds is intact.
TEST(PageAllocator, ReleasingTheTailKeepsTheHeadAndTheCapacity) {
  PageAllocator allocator;
  PageBlock block = allocator.Take(kPage);
  std::memset(block.bytes.get(), 'a', 100);
  PageAllocator::ReleaseTail(block, 100);
  EXPECT_EQ(block.capacity, kPage);
  EXPECT_LT(block.mapped, kPage);
  EXPECT_GE(block.mapped, 100);
  EXPECT_EQ(std::string(block.bytes.get(), 100), std::string(100, 'a'));
  allocator.Give(std::move(block));
  PageBlock reused = allocator.Take(kPage);
  EXPECT_EQ(reused.mapped, kPage);  // mapped again ahead of the writes
}

// Waits (5 s at most) until the stock holds `count` blocks of the class serving `capacity`.
bool StockReaches(qsizetype capacity, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ready_pages::ReadyFor(capacity) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whatever serves it (the stock or the caller), a fresh block has exactly the capacity asked
// for, reads zero and takes writes over all of it; a spare is never involved.
TEST(ReadyPages, AFreshBlockOfAnySizeReadsZeroAndTakesWritesOverItsCapacity) {
  const qsizetype kMiB = qsizetype{1} << 20;
  const qsizetype sizes[] = {1,
                             4095,
                             ready_pages::kSmallestClass - 1,
                             kPage,
                             kMiB - 1000,
                             kMiB,
                             kMiB + 1,
                             ready_pages::kLargestClass,
                             ready_pages::kLargestClass + 1,
                             9 * kMiB};
  for (const qsizetype size : sizes) {
    for (int round = 0; round < 2; ++round) {  // the second may come from the stock
      SCOPED_TRACE(testing::Message() << size << " bytes, round " << round);
      PageAllocator allocator;
      const PageBlock block = allocator.Take(size);
      ASSERT_TRUE(block.bytes);
      EXPECT_EQ(block.capacity, size);
      EXPECT_EQ(block.mapped, size);
      char* bytes = block.bytes.get();
      EXPECT_TRUE(std::all_of(bytes, bytes + size, [](char c) { return c == 0; }));
      std::memset(bytes, 'x', static_cast<std::size_t>(size));
      EXPECT_EQ(bytes[size - 1], 'x');
      if (size <= ready_pages::kLargestClass) {
        EXPECT_TRUE(StockReaches(size, 1));
      } else {
        EXPECT_EQ(ready_pages::ReadyFor(size), 0);  // never stocked: made by the caller
      }
    }
  }
}

// Once a class has been asked for, its blocks are made ahead up to the stock's bound, and the
// next block of the class comes from there, not from the caller.
TEST(ReadyPages, AClassAskedForIsStockedToItsBoundAndServesTheNextBlock) {
  const qsizetype kSize = qsizetype{1} << 20;
  const int bound = static_cast<int>(std::max<qsizetype>(2, ready_pages::kStockBytes / kSize));
  PageAllocator().Take(kSize);
  ASSERT_TRUE(StockReaches(kSize, bound));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ready_pages::ReadyFor(kSize), bound);  // not one more

  const ready_pages::Counts before = ready_pages::CountsSoFar();
  PageAllocator allocator;
  const PageBlock block = allocator.Take(kSize - 5000);  // the class's tail pages go back
  const ready_pages::Counts after = ready_pages::CountsSoFar();
  EXPECT_EQ(after.fromStock, before.fromStock + 1);
  EXPECT_EQ(after.madeByCaller, before.madeByCaller);
  EXPECT_EQ(block.capacity, kSize - 5000);
  std::memset(block.bytes.get(), 'y', static_cast<std::size_t>(block.capacity));
}

}  // namespace
