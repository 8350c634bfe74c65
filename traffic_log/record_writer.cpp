/*
 * Writes batches of records to a file on a thread of its own. Submit queues a batch and takes a
 * spare in exchange; Run formats the queued records into out_, which hands its bytes to WriteOut,
 * and then returns the batch to the spares. mutex_ guards the queue, the spares and both flags,
 * while failure_ is an atomic read without it.
 */
#include "traffic_log/record_writer.h"

#include <utility>

namespace {
constexpr std::size_t kOutputBytes = 1u << 20;
}  // namespace

RecordWriter::RecordWriter(AppendFile file, std::unique_ptr<RecordFormat> format,
                           std::size_t max_batches, std::function<void()> on_failure)
    : file_(std::move(file)),
      format_(std::move(format)),
      on_failure_(std::move(on_failure)),
      out_(kOutputBytes, [this](LogBlock& block) { WriteOut(block); }) {
  if (format_->WholeLines()) lines_.emplace(file_);
  spare_.resize(max_batches);
  // Started last: Run uses format_, out_ and lines_ straight away.
  thread_ = std::thread([this] { Run(); });
}

RecordWriter::~RecordWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void RecordWriter::Submit(Batch& batch) {
  if (batch.empty()) return;
  if (Failure() != 0) {
    batch.Recycle(kKeptBytes);
    return;
  }
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(batch));
  work_.notify_one();
  // The wait lets go of mutex_ so the writer can proceed. With max_batches 2 and a stalled disk,
  // two calls return and the third waits here, its batch already queued.
  progress_.wait(lock, [this] { return !spare_.empty(); });
  batch = std::move(spare_.back());
  spare_.pop_back();
}

void RecordWriter::WaitWritten() {
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void RecordWriter::WriteOut(LogBlock& block) {
  const std::string_view bytes(block.data.get(), block.size);
  block.size = 0;
  if (Failure() != 0) return;
  const int error = lines_ ? lines_->Write(bytes) : file_.WriteWhole(bytes);
  if (error != 0) {
    failure_.store(error, std::memory_order_release);
    if (on_failure_) on_failure_();
  }
}

void RecordWriter::Run() {
  format_->AppendHeader(out_);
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
      format_->AppendRecord(out_, record);
    }
    out_.Drain();
    batch.Recycle(kKeptBytes);

    lock.lock();
    // A batch cut short by a failure comes back too, or a waiting Submit would never wake.
    spare_.push_back(std::move(batch));
    writing_ = false;
    progress_.notify_all();
  }
}
