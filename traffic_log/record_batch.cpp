#include "traffic_log/record_batch.h"

TrafficRecord& RecordBatch::Next() {
  if (used_ == records_.size()) {
    ++used_;
    return records_.emplace_back();
  }
  TrafficRecord& record = records_[used_++];
  std::string address = std::move(record.address);
  std::string bytes = std::move(record.bytes);
  std::string text = std::move(record.text);
  record = TrafficRecord{};
  address.clear();
  bytes.clear();
  text.clear();
  record.address = std::move(address);
  record.bytes = std::move(bytes);
  record.text = std::move(text);
  return record;
}

void RecordBatch::Recycle(std::size_t kept_bytes) {
  if (records_.size() > kMaxKeptRecords) records_.resize(kMaxKeptRecords);
  std::size_t kept = 0;
  for (TrafficRecord& record : records_) {
    for (std::string* room : {&record.bytes, &record.text}) {
      kept += room->capacity();
      if (kept > kept_bytes) std::string().swap(*room);
    }
  }
  used_ = 0;
}
