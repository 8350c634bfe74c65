#pragma once
// The time of a log line: UTC to the microsecond.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "log_record/log_record.h"
#include "traffic_log/log_buffer.h"

// The UTC time to the microsecond, as YYYY-MM-DDThh:mm:ss.uuuuuuZ. The text of the whole
// second is kept between calls, so lines within the same second format only the microseconds.
class UtcTimeText {
 public:
  static constexpr std::size_t kLength = log_record::kTimeLength;
  void Append(LogBuffer& out, std::chrono::system_clock::time_point time);

 private:
  std::int64_t cached_second_ = INT64_MIN;
  char cached_[19] = {};  // YYYY-MM-DDThh:mm:ss
};
