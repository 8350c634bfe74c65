#pragma once
// The thread that writes the traffic log's full blocks to its file. The event loop only formats
// lines: a slow or stalled disk never holds it, and the system's copying of the bytes into the
// file is not its work.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "conversation/traffic_log_format.h"

class LogFileWriter {
 public:
  // Takes the open file (closed by the destructor) and owns `blocks` empty blocks of
  // `capacity` bytes to hand out. on_failure is called once, on the writer's thread, after the
  // first write that failed.
  LogFileWriter(int fd, std::size_t capacity, std::size_t blocks, std::function<void()> on_failure);
  // Writes everything handed over (unless a write failed), then closes the file.
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Queues the full block for writing and puts an empty one in its place. While every block is
  // queued (the disk is slower than the traffic) it waits for one: nothing is dropped. After a
  // failed write it drops the bytes at once.
  void Exchange(LogBlock& full);
  // Returns when everything handed over has been written, or dropped after a failure.
  void WaitWritten();
  // The errno of the first write that failed; 0 while none has.
  int Failure() const { return failure_.load(std::memory_order_acquire); }

 private:
  void Run();
  int WriteAll(const LogBlock& block);  // 0 or the errno

  const int fd_;
  std::function<void()> on_failure_;
  std::atomic<int> failure_{0};
  std::mutex mutex_;
  std::condition_variable work_;      // the writer waits: a block queued, or stopping
  std::condition_variable progress_;  // callers wait: a block free, or the queue written
  std::deque<LogBlock> queue_;
  std::vector<LogBlock> free_;
  bool writing_ = false;  // a block taken from the queue is being written
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};
