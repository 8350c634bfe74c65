// The connection's byte queues on their own, without a socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connections/byte_queues.h"
#include "support/socket_helpers.h"

namespace {

// Appends bytes the way a receive does: reserve, write into the room, commit.
void Receive(InputBuffer& buffer, const std::string& bytes) {
  char* room = buffer.Reserve(bytes.size());
  std::memcpy(room, bytes.data(), bytes.size());
  buffer.Commit(bytes.size());
}

std::string Take(InputBuffer& buffer, std::size_t count) {
  std::string out(count, '\0');
  out.resize(buffer.Take(out.data(), count));
  return out;
}

TEST(InputBuffer, GivesBytesBackInOrderAcrossManyReceivesAndTakes) {
  InputBuffer buffer;
  const std::string sent = Pattern(300000);
  std::string got;
  std::size_t fed = 0;
  // Uneven pieces in and out, so the buffer moves bytes down and grows in between.
  for (std::size_t step = 1; fed < sent.size() || !buffer.empty(); ++step) {
    const std::size_t in = std::min(sent.size() - fed, (step * 7919) % 40000);
    Receive(buffer, sent.substr(fed, in));
    fed += in;
    got += Take(buffer, (step * 104729) % 30000 + (fed == sent.size() ? 50000 : 0));
    ASSERT_EQ(buffer.size(), fed - got.size());
  }
  EXPECT_TRUE(got == sent);
}

TEST(InputBuffer, ReserveKeepsWaitingBytesAndCommitCountsOnlyWhatArrived) {
  InputBuffer buffer;
  Receive(buffer, "abc");
  char* room = buffer.Reserve(1000);  // a receive that may bring up to 1000 bytes...
  std::memcpy(room, "de", 2);
  buffer.Commit(2);  // ...brought two
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abcde");
  EXPECT_EQ(Take(buffer, 2), "ab");
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "cde");
}

TEST(InputBuffer, GivesItsStorageBackWhenEmpty) {
  InputBuffer buffer;
  Receive(buffer, Pattern(100000));
  EXPECT_GE(buffer.capacity(), 100000u);
  Take(buffer, 99999);
  EXPECT_GT(buffer.capacity(), 0u);  // one byte still waits
  Take(buffer, 10);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 0u);  // an idle connection holds nothing
  EXPECT_EQ(Take(buffer, 10), "");
}

TEST(InputBuffer, LargeStorageGivenBackServesTheNextBufferWithoutANewAllocation) {
  InputBuffer a;
  Receive(a, Pattern(200000));
  const std::size_t size = a.capacity();
  Take(a, 200000);  // empty: its storage goes to the pool
  const std::size_t pooled = InputBuffer::PooledBytes();
  EXPECT_GE(pooled, size);

  InputBuffer b;
  b.Reserve(size);
  // Taken from the pool: the pool shrank by exactly what the new buffer holds.
  EXPECT_EQ(InputBuffer::PooledBytes(), pooled - b.capacity());
  b.Clear();
  EXPECT_EQ(InputBuffer::PooledBytes(), pooled);
}

TEST(InputBuffer, ThePoolKeepsOnlyAFewBlocks) {
  std::vector<InputBuffer> buffers(3 * InputBuffer::kPooledBlocks);
  for (InputBuffer& b : buffers) Receive(b, Pattern(300000));
  buffers.clear();  // all of them give their storage back at once
  EXPECT_EQ(InputBuffer::PooledBlocks(), InputBuffer::kPooledBlocks);
}

TEST(InputBuffer, ReusesRoomAtTheFrontInsteadOfGrowing) {
  InputBuffer buffer;
  Receive(buffer, Pattern(60000));
  const std::size_t capacity = buffer.capacity();
  for (int round = 0; round < 100; ++round) {
    Take(buffer, 20000);
    Receive(buffer, Pattern(20000, static_cast<unsigned>(round)));
  }
  EXPECT_EQ(buffer.capacity(), capacity);  // a steady stream does not make it grow
  EXPECT_EQ(buffer.size(), 60000u);
}

TEST(InputBuffer, ClearDropsEverything) {
  InputBuffer buffer;
  Receive(buffer, "xyz");
  buffer.Clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 0u);
}

std::string Drain(OutputQueue& queue, std::size_t per_send) {
  std::string sent;
  while (!queue.empty()) {
    const std::string_view front = queue.Front();
    EXPECT_FALSE(front.empty());
    const std::size_t n = std::min(per_send, front.size());
    sent.append(front.substr(0, n));
    queue.Consume(n);
  }
  return sent;
}

TEST(OutputQueue, SendsEverythingInOrderWhateverTheSystemTakesEachTime) {
  for (const std::size_t per_send : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
    OutputQueue queue;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
      const std::string piece = Pattern(static_cast<std::size_t>(i * 997 % 5000), i);
      queue.Append(piece.data(), piece.size());
      expected += piece;
    }
    EXPECT_EQ(queue.size(), expected.size());
    EXPECT_TRUE(Drain(queue, per_send) == expected) << "per send " << per_send;
    EXPECT_EQ(queue.size(), 0u);
  }
}

TEST(OutputQueue, GathersSmallPiecesIntoChunks) {
  OutputQueue queue;
  for (int i = 0; i < 1000; ++i) queue.Append("0123456789", 10);
  // 10,000 bytes of ten-byte sends leave in one system call's worth, not a thousand.
  EXPECT_EQ(queue.Front().size(), 10000u);
  // A full chunk is not added to: the next piece starts one of its own.
  const std::string big = Pattern(OutputQueue::kChunk);
  queue.Append(big.data(), big.size());
  queue.Append("!", 1);
  EXPECT_EQ(queue.Front().size(), 10000u + big.size());
  EXPECT_EQ(queue.size(), 10001u + big.size());
}

TEST(OutputQueue, ClearDropsEverything) {
  OutputQueue queue;
  queue.Append("abc", 3);
  queue.Consume(1);
  queue.Clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(queue.Front().empty());
  queue.Append("d", 1);
  EXPECT_EQ(queue.Front(), "d");
}

}  // namespace
