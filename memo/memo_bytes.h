#pragma once
// Received blocks' bytes, kept once however many memos show them. Blocks are packed into
// chunks of shared storage (a block of 64 KiB or more gets a chunk of its own); a chunk counts
// the references to its blocks (the memo lines that show them, and the store while it still
// fills the chunk) and goes back to the page allocator when the last has gone. The counts are
// not atomic: blocks are kept and shown on one thread, the window's.
#include <QtGlobal>
#include <memory>
#include <string_view>

#include "memo/memo_pages.h"

// A chunk of kept bytes and its count of references.
struct ByteChunk {
  PageBlock block;
  qsizetype used = 0;
  qint64 references = 0;
  std::weak_ptr<PageAllocator> home;  // where the storage goes back to, while it exists
};
void RetainChunk(ByteChunk* chunk);
// Drops a reference; the last one gives the storage back and deletes the chunk.
void ReleaseChunk(ByteChunk* chunk);

// A counted reference to one kept block.
class KeptBlock {
 public:
  KeptBlock() = default;
  // Keeps a copy of `bytes` in this thread's store. Throws std::bad_alloc.
  static KeptBlock Keep(std::string_view bytes);
  KeptBlock(const KeptBlock& other);
  KeptBlock& operator=(const KeptBlock& other);
  ~KeptBlock();

  std::string_view bytes() const { return {data_, static_cast<std::size_t>(size_)}; }
  ByteChunk* chunk() const { return chunk_; }

 private:
  ByteChunk* chunk_ = nullptr;
  const char* data_ = nullptr;
  qsizetype size_ = 0;
};
