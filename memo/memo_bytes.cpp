#include "memo/memo_bytes.h"

#include <cstring>
#include <utility>

namespace {

// Blocks shorter than kOwnChunkFrom share chunks of kChunkBytes.
constexpr qsizetype kChunkBytes = qsizetype{256} << 10;
constexpr qsizetype kOwnChunkFrom = qsizetype{64} << 10;

// This thread's store: the allocator the chunks come from and the chunk being filled.
class ChunkStore {
 public:
  ~ChunkStore() {
    if (open_ != nullptr) ReleaseChunk(open_);
  }

  // A new chunk of `capacity` bytes, with one reference (the caller's).
  ByteChunk* Fresh(qsizetype capacity) {
    auto chunk = std::make_unique<ByteChunk>();
    chunk->block = allocator_->Take(capacity);
    chunk->home = allocator_;
    chunk->references = 1;
    return chunk.release();
  }

  // Where `size` bytes go: a chunk holding a reference for the caller, and the offset in it.
  std::pair<ByteChunk*, qsizetype> Place(qsizetype size) {
    if (size >= kOwnChunkFrom) return {Fresh(size), 0};
    if (open_ == nullptr || open_->used + size > open_->block.capacity) {
      ByteChunk* fresh = Fresh(kChunkBytes);
      if (open_ != nullptr) ReleaseChunk(open_);
      open_ = fresh;
    }
    const qsizetype at = open_->used;
    open_->used += size;
    RetainChunk(open_);
    return {open_, at};
  }

 private:
  std::shared_ptr<PageAllocator> allocator_ = std::make_shared<PageAllocator>();
  ByteChunk* open_ = nullptr;
};

ChunkStore& ThisThreadsStore() {
  thread_local ChunkStore store;
  return store;
}

}  // namespace

void RetainChunk(ByteChunk* chunk) {
  ++chunk->references;
}

void ReleaseChunk(ByteChunk* chunk) {
  if (--chunk->references > 0) return;
  if (const std::shared_ptr<PageAllocator> home = chunk->home.lock())
    home->Give(std::move(chunk->block));
  delete chunk;
}

KeptBlock KeptBlock::Keep(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  const auto [chunk, at] = ThisThreadsStore().Place(size);
  char* data = chunk->block.bytes.get() + at;
  if (size > 0) std::memcpy(data, bytes.data(), bytes.size());
  KeptBlock kept;
  kept.chunk_ = chunk;  // the reference Place took
  kept.data_ = data;
  kept.size_ = size;
  return kept;
}

KeptBlock::KeptBlock(const KeptBlock& other)
    : chunk_(other.chunk_), data_(other.data_), size_(other.size_) {
  if (chunk_ != nullptr) RetainChunk(chunk_);
}

KeptBlock& KeptBlock::operator=(const KeptBlock& other) {
  if (this == &other) return *this;
  if (other.chunk_ != nullptr) RetainChunk(other.chunk_);
  if (chunk_ != nullptr) ReleaseChunk(chunk_);
  chunk_ = other.chunk_;
  data_ = other.data_;
  size_ = other.size_;
  return *this;
}

KeptBlock::~KeptBlock() {
  if (chunk_ != nullptr) ReleaseChunk(chunk_);
}
