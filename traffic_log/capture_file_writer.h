#pragma once
// The thread that writes a capture: it turns the records the event loop hands over into pcapng
// blocks (capture_format.h) and writes them to the file, as LogFileWriter does for the log's
// lines and with the same promises: the event loop only copies each event's bytes, at most
// max_batches wait (then the caller waits for the disk, nothing is dropped), the first failed
// write stops it and is reported once, and whatever was handed over is in the file when it is
// destroyed. Between batches the file holds whole blocks only.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "traffic_log/capture_format.h"
#include "traffic_log/traffic_log_format.h"

class CaptureFileWriter {
 public:
  using Batch = RecordBatch;
  static constexpr std::size_t kKeptBytes = 2u << 20;

  // Takes the open, empty file (closed by the destructor) and writes the capture's header
  // first. application: named in the header. on_failure is called once, on the writer's
  // thread, after the first write that failed.
  CaptureFileWriter(int fd, std::string application, std::size_t max_batches,
                    std::function<void()> on_failure);
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // As LogFileWriter::Submit: queues the batch and gives back an empty one.
  void Submit(Batch& batch);
  // Returns when everything handed over (and the header) is written, or dropped after a
  // failure.
  void WaitWritten();
  // The errno of the first write that failed; 0 while none has.
  int Failure() const { return failure_.load(std::memory_order_acquire); }

 private:
  void Run();
  void WriteOut(LogBlock& block);

  const int fd_;
  std::function<void()> on_failure_;
  std::atomic<int> failure_{0};
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable progress_;
  std::deque<Batch> queue_;
  std::vector<Batch> spare_;
  bool writing_ = true;  // the header first
  bool stopping_ = false;
  // The writer thread's own.
  LogBuffer out_;
  CaptureEncoder encoder_;
  std::thread thread_;  // last: starts once everything above is ready
};
