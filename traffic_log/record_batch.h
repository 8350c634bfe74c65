#pragma once
// Records handed from the event loop to the log's writer together, kept for reuse.
#include <cstddef>
#include <vector>

#include "traffic_log/traffic_record.h"

// Records handed to the writer together. The records and the room of their strings are kept
// for reuse, so taking an event down seldom allocates (fresh memory costs a page fault per 4 KiB
// on first touch, more than the copy itself).
class RecordBatch {
 public:
  bool empty() const { return used_ == 0; }
  std::size_t size() const { return used_; }
  const TrafficRecord* begin() const { return records_.data(); }
  const TrafficRecord* end() const { return records_.data() + used_; }

  // A record to fill: every field at its default, the strings empty with their room kept.
  TrafficRecord& Next();
  // Forgets the records. Keeps them for reuse, with at most kept_bytes of string room and
  // kMaxKeptRecords records; the rest is freed.
  static constexpr std::size_t kMaxKeptRecords = 16384;
  void Recycle(std::size_t kept_bytes);

 private:
  std::vector<TrafficRecord> records_;
  std::size_t used_ = 0;
};
