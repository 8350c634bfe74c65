/*
 * Runs one thread that encodes queued batches of traffic records and writes them to a descriptor
 * it owns. Submit trades a full batch for a spare one under mutex_; Run takes batches in order,
 * encodes them without the lock and returns them to spare_. work_ wakes the writer, progress_ the
 * callers waiting for a spare or for the end of writing. Once a write has failed, further records
 * are dropped.
 */
#include "traffic_log/capture_file_writer.h"

#include <unistd.h>

#include <cerrno>

namespace {
constexpr std::size_t kOutputBytes = 1u << 20;
}  // namespace

CaptureFileWriter::CaptureFileWriter(int fd, std::string application, std::size_t max_batches,
                                     std::function<void()> on_failure)
    : fd_(fd),
      on_failure_(std::move(on_failure)),
      out_(kOutputBytes, [this](LogBlock& block) { WriteOut(block); }),
      encoder_(std::move(application)) {
  spare_.resize(max_batches);
  thread_ = std::thread([this] { Run(); });
}

CaptureFileWriter::~CaptureFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
  ::close(fd_);
}

void CaptureFileWriter::Submit(Batch& batch) {
  if (batch.empty()) return;
  if (Failure() != 0) {
    batch.Recycle(kKeptBytes);
    return;
  }
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(batch));
  work_.notify_one();
  // With max_batches 2, two calls can use up the spares; a third queues its batch, then blocks
  // until Run returns one.
  progress_.wait(lock, [this] { return !spare_.empty(); });
  batch = std::move(spare_.back());
  spare_.pop_back();
}

void CaptureFileWriter::WaitWritten() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: Run takes a batch off it before writing it.
  progress_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void CaptureFileWriter::WriteOut(LogBlock& block) {
  const char* bytes = block.data.get();
  std::size_t left = block.size;
  block.size = 0;
  while (left > 0 && Failure() == 0) {
    const ssize_t n = ::write(fd_, bytes, left);
    if (n > 0) {
      bytes += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Setting failure_ ends this loop and keeps later ones from starting, so on_failure_ runs at
      // most once.
      failure_.store(n < 0 ? errno : ENOSPC, std::memory_order_release);
      if (on_failure_) on_failure_();
    }
  }
}

void CaptureFileWriter::Run() {
  encoder_.AppendHeader(out_);
  out_.Drain();
  std::unique_lock lock(mutex_);
  writing_ = false;
  progress_.notify_all();
  while (true) {
    work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping, and everything is written
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();

    for (const TrafficRecord& record : batch) {
      if (Failure() != 0) break;
      encoder_.Append(out_, record);
    }
    out_.Drain();
    batch.Recycle(kKeptBytes);

    lock.lock();
    // Returned after a failure too, else a waiting Submit would never wake.
    spare_.push_back(std::move(batch));
    writing_ = false;
    progress_.notify_all();
  }
}
