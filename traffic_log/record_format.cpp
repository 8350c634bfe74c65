/*
 * Two adapters put the line formatter and the capture encoder behind one interface, so a caller
 * picks a format through a factory function and then treats both alike.
 */
#include "traffic_log/record_format.h"

#include <utility>

#include "traffic_log/capture_format.h"
#include "traffic_log/utc_time_text.h"

namespace {

class LogLines final : public RecordFormat {
 public:
  void AppendHeader(LogBuffer&) override {}
  // The leading :: reaches the free function; without it the name would find this method.
  void AppendRecord(LogBuffer& out, const TrafficRecord& record) override {
    ::AppendRecord(out, time_text_, record);
  }
  bool WholeLines() const override { return true; }

 private:
  UtcTimeText time_text_;
};

class CaptureBlocks final : public RecordFormat {
 public:
  explicit CaptureBlocks(std::string application) : encoder_(std::move(application)) {}
  void AppendHeader(LogBuffer& out) override { encoder_.AppendHeader(out); }
  void AppendRecord(LogBuffer& out, const TrafficRecord& record) override {
    encoder_.Append(out, record);
  }
  bool WholeLines() const override { return false; }

 private:
  // Carries open conversations and their sequence numbers between records, so one file's records
  // must pass through one instance, in order.
  CaptureEncoder encoder_;
};

}  // namespace

std::unique_ptr<RecordFormat> LogLineFormat() {
  return std::make_unique<LogLines>();
}

std::unique_ptr<RecordFormat> CaptureFileFormat(std::string application) {
  return std::make_unique<CaptureBlocks>(std::move(application));
}
