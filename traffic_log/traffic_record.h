#pragma once
// One event of the traffic log as a record of plain values, and the line written from it (the
// line format is described in traffic_log.h; its rules, which the replay reads by too, in
// log_record/log_record.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conversation/link_side.h"
#include "log_record/log_record.h"
#include "traffic_log/log_buffer.h"
#include "traffic_log/utc_time_text.h"

// One event of the log as the event loop takes it down: plain values and copies of the bytes,
// so that its line can be written later, on the writer's thread.
struct TrafficRecord {
  enum class Kind : std::uint8_t { Connect, Disconnect, Error, Received, Sent };
  Kind kind = Kind::Connect;
  LinkSide link = LinkSide::Client;
  int port = -1;  // negative: not known
  std::chrono::system_clock::time_point time;
  std::string address;  // as the console holds it; empty: not known
  std::string bytes;    // Received: the block; Sent: every byte that was to leave
  // Error, and Sent with bytes unsent: why, in code page 949. (Received: the text line and
  // the frames are taken from the bytes when the line is written.)
  std::string text;
  // Sent: whether every byte left, some (a paced frame cut short), none, or none because a
  // fault rule dropped the frame; and how many never left.
  using Status = log_record::Status;
  Status status = Status::Ok;
  std::size_t unsent = 0;
  // Sent, paced control frames: when the first and the last byte left.
  bool paced = false;
  std::chrono::system_clock::time_point first_byte;
  std::chrono::system_clock::time_point last_byte;
  // What a capture needs besides (the log's lines leave them out): the console's own end of
  // the connection, the system's error number of an Error (0: none known), and for paced
  // frames when each byte that left was handed to the system.
  std::string local_address;
  int local_port = -1;
  int error_code = 0;
  std::vector<std::chrono::system_clock::time_point> byte_times;
  // Sent, paced control frames: the text of the fault rule that changed or dropped the frame;
  // empty: none did.
  std::string fault;
};

// Writes the record's line, line feed included.
void AppendRecord(LogBuffer& out, UtcTimeText& time_text, const TrafficRecord& record);
