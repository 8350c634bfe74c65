/*
 * One thread formats and writes the batches another hands over. Submit queues a full batch and
 * takes an empty one from the spares; Run formats batches in order without holding the lock,
 * drains the buffer through WriteOut and returns each emptied batch to the spares. The mutex
 * guards the queue, the spares and the flags; the failure code is atomic because it is read
 * without it.
 */
#include "traffic_log/log_file_writer.h"

namespace {
constexpr std::size_t kOutputBytes = 1u << 20;
}  // namespace

LogFileWriter::LogFileWriter(AppendFile file, std::size_t max_batches,
                             std::function<void()> on_failure)
    : file_(std::move(file)),
      on_failure_(std::move(on_failure)),
      out_(kOutputBytes, [this](LogBlock& block) { WriteOut(block); }) {
  spare_.resize(max_batches);
  thread_ = std::thread([this] { Run(); });
}

LogFileWriter::~LogFileWriter() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void LogFileWriter::Submit(Batch& batch) {
  if (batch.empty()) return;
  if (Failure() != 0) {
    batch.Recycle(kKeptBytes);
    return;
  }
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(batch));
  work_.notify_one();
  progress_.wait(lock, [this] { return !spare_.empty(); });
  batch = std::move(spare_.back());
  spare_.pop_back();
}

void LogFileWriter::WaitWritten() {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void LogFileWriter::WriteOut(LogBlock& block) {
  const std::string_view bytes(block.data.get(), block.size);
  // The view keeps its own length, so the block is already empty on each return path, as LogBuffer
  // requires.
  block.size = 0;
  if (Failure() != 0) return;
  if (const int error = lines_.Write(bytes); error != 0) {
    failure_.store(error, std::memory_order_release);
    if (on_failure_) on_failure_();
  }
}

void LogFileWriter::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping, and everything is written
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    // Keeps WaitWritten waiting when the queue is empty but this batch is not yet written.
    writing_ = true;
    lock.unlock();

    for (const TrafficRecord& record : batch) {
      if (Failure() != 0) break;
      AppendRecord(out_, time_text_, record);
    }
    out_.Drain();
    batch.Recycle(kKeptBytes);

    lock.lock();
    spare_.push_back(std::move(batch));
    writing_ = false;
    progress_.notify_all();
  }
}
