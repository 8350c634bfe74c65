/*
 * Writes blocks to a file on a thread of its own, with a fixed set of buffers going round.
 * Exchange moves a full block into queue_ and takes one from free_; Run writes it and returns it
 * to free_. Both lists and the flags are guarded by mutex_, while the failure code is atomic.
 */
#include "conversation/log_file_writer.h"

#include <unistd.h>

#include <cerrno>

LogFileWriter::LogFileWriter(int fd, std::size_t capacity, std::size_t blocks,
                             std::function<void()> on_failure)
    : fd_(fd), on_failure_(std::move(on_failure)) {
  free_.resize(blocks);
  for (LogBlock& block : free_) block.data.reset(new char[capacity]);
  thread_ = std::thread([this] { Run(); });
}

LogFileWriter::~LogFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The thread empties the queue before it ends, so fd_ may be closed only after the join.
  work_.notify_one();
  thread_.join();
  ::close(fd_);
}

void LogFileWriter::Exchange(LogBlock& full) {
  if (Failure() != 0) {
    full.size = 0;
    return;
  }
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [this] { return !free_.empty(); });
  queue_.push_back(std::move(full));
  full = std::move(free_.back());
  free_.pop_back();
  lock.unlock();
  work_.notify_one();
}

void LogFileWriter::WaitWritten() {
  std::unique_lock lock(mutex_);
  // The queue alone is not enough: Run takes a block out before writing it.
  progress_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

int LogFileWriter::WriteAll(const LogBlock& block) {
  const char* bytes = block.data.get();
  std::size_t left = block.size;
  while (left > 0) {
    const ssize_t n = ::write(fd_, bytes, left);
    if (n > 0) {
      // A write may take only part: after 1000 of 4096 bytes, 3096 are left.
      bytes += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A file never takes nothing without an error; should it, it is full.
      return n < 0 ? errno : ENOSPC;
    }
  }
  return 0;
}

void LogFileWriter::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping, and everything is written
    LogBlock block = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();

    // After a failure blocks are still taken and freed, unwritten, so callers waiting on progress_
    // wake up.
    if (Failure() == 0) {
      if (const int error = WriteAll(block); error != 0) {
        failure_.store(error, std::memory_order_release);
        if (on_failure_) on_failure_();
      }
    }

    lock.lock();
    block.size = 0;
    free_.push_back(std::move(block));
    writing_ = false;
    progress_.notify_all();
  }
}
