// The memo's page allocator alone: which freed blocks come back, and how many are kept.
#include "memo/memo_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
