#pragma once
// The thread that writes the traffic log: it turns the records the event loop hands over into
// lines and writes them to the file. The event loop only copies the bytes of each event, so
// neither the formatting (hex, escaping, code page 949) nor a slow or stalled disk takes its
// time.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "traffic_log/append_file.h"
#include "traffic_log/traffic_log_format.h"

class LogFileWriter {
 public:
  using Batch = RecordBatch;
  static constexpr std::size_t kKeptBytes = 2u << 20;

  // Takes the open file (closed by the destructor). Besides the batch the caller fills,
  // max_batches go round between it and the writer, so at most that many wait to be written.
  // on_failure is called once, on the writer's thread, after the first write that failed.
  LogFileWriter(AppendFile file, std::size_t max_batches, std::function<void()> on_failure);
  // Writes everything handed over (unless a write failed), then closes the file.
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Queues the batch and gives back an empty one to fill next (an earlier batch, with up to
  // kKeptBytes of string room kept). While max_batches wait (the disk is slower than the traffic)
  // it waits for one to be written: nothing is dropped. After a failed write it drops the records
  // at once.
  void Submit(Batch& batch);
  // Returns when everything handed over has been written, or dropped after a failure.
  void WaitWritten();
  // The errno of the first write that failed; 0 while none has.
  int Failure() const { return failure_.load(std::memory_order_acquire); }

 private:
  void Run();
  void WriteOut(LogBlock& block);  // the output buffer's sink

  AppendFile file_;
  WholeLineWriter lines_{file_};  // every line in one write
  std::function<void()> on_failure_;
  std::atomic<int> failure_{0};
  std::mutex mutex_;
  std::condition_variable work_;      // the writer waits: a batch queued, or stopping
  std::condition_variable progress_;  // callers wait: a batch written
  std::deque<Batch> queue_;
  std::vector<Batch> spare_;  // empty batches to give back
  bool writing_ = false;      // a batch taken from the queue is being written
  bool stopping_ = false;
  // The writer thread's own: lines are formatted here and go to the file when it is full and
  // after every batch.
  LogBuffer out_;
  UtcTimeText time_text_;
  std::thread thread_;  // last: starts once everything above is ready
};
