/*
 * A count marks how many records are in use: Next clears and hands out the record at that count,
 * and Recycle trims the storage and resets the count.
 */
#include "traffic_log/record_batch.h"

TrafficRecord& RecordBatch::Next() {
  if (used_ == records_.size()) {
    ++used_;
    // Growing may move the records, so references from earlier calls no longer hold.
    return records_.emplace_back();
  }
  TrafficRecord& record = records_[used_++];
  std::string address = std::move(record.address);
  std::string bytes = std::move(record.bytes);
  std::string text = std::move(record.text);
  std::string local_address = std::move(record.local_address);
  std::vector<std::chrono::system_clock::time_point> byte_times = std::move(record.byte_times);
  record = TrafficRecord{};
  address.clear();
  bytes.clear();
  text.clear();
  local_address.clear();
  byte_times.clear();
  record.address = std::move(address);
  record.bytes = std::move(bytes);
  record.text = std::move(text);
  record.local_address = std::move(local_address);
  record.byte_times = std::move(byte_times);
  return record;
}

void RecordBatch::Recycle(std::size_t kept_bytes) {
  if (records_.size() > kMaxKeptRecords) records_.resize(kMaxKeptRecords);
  std::size_t kept = 0;
  for (TrafficRecord& record : records_) {
    for (std::string* room : {&record.bytes, &record.text}) {
      kept += room->capacity();
      // Freed room stays in the sum: with a limit of 100 and capacities 60, 50 and 15, the last
      // two are both freed.
      if (kept > kept_bytes) std::string().swap(*room);
    }
  }
  used_ = 0;
}
