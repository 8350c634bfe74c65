#pragma once
// What a recorder's file is made of: the same records (traffic_record.h) as the traffic log's
// lines or as the capture's pcapng blocks. A format is used on its writer's thread only
// (record_writer.h) and may keep state from one record to the next.
#include <memory>
#include <string>

#include "traffic_log/log_buffer.h"
#include "traffic_log/traffic_record.h"

class RecordFormat {
 public:
  virtual ~RecordFormat() = default;
  // What the file starts with, before the first record; nothing for the log.
  virtual void AppendHeader(LogBuffer& out) = 0;
  // The record's bytes; nothing for an event the format does not show.
  virtual void AppendRecord(LogBuffer& out, const TrafficRecord& record) = 0;
  // Whether the bytes are lines that reach the file each in one write, whole, even when the
  // buffer cut them (WholeLineWriter), rather than bytes written as they come.
  virtual bool WholeLines() const = 0;
};

// The traffic log's lines (traffic_log.h), one per record, whole.
std::unique_ptr<RecordFormat> LogLineFormat();
// The capture's pcapng (capture_format.h); application: named in the section header.
std::unique_ptr<RecordFormat> CaptureFileFormat(std::string application);
