#pragma once
// The traffic of both links as a packet capture (pcapng) that Wireshark and tshark open
// directly: each connection a TCP conversation between the real addresses and ports, each
// received block and each byte sent a segment at the time it passed (capture_format.h tells
// how events become packets). No capture privilege is needed: the console writes what it
// received and sent itself.
//
// It is a recorder (traffic_recorder.h), as the traffic log is, and keeps the log's promises
// (traffic_log.h), with a thread of its own: the event loop only takes each event down; packets
// reach the file within kFlushInterval, on Flush() and when the capture is destroyed; at most
// kBatchesInFlight batches wait for the disk, and nothing is dropped; the first failed write
// stops the capture, calls the write-error handler once on the event loop's thread, and every
// later call does nothing. Unlike the log, the file is emptied when opened: a capture is one
// run. Bytes that never left (SendFailed, the unsent rest of a paced frame) carry no packet.
//
// Called from the event loop's thread only.
#include <QString>
#include <memory>

#include "traffic_log/append_file.h"
#include "traffic_log/traffic_recorder.h"

class TrafficCapture final : public TrafficRecorder {
 public:
  // Creates or empties path and writes the capture's header. Returns null when it cannot be
  // opened, with the reason in *error ("The capture FILE could not be opened: REASON").
  // application: named in the file (the program and its version).
  static std::unique_ptr<TrafficCapture> Open(const QString& path, const QString& application,
                                              QString* error,
                                              TrafficClock& clock = SystemTrafficClock());
  // The same in two steps, as TrafficLog's, so a program opens the file once, before the event
  // loop's application exists: the file, created or emptied, not open when it cannot be, with
  // the reason in *error; then the capture over it.
  static AppendFile OpenFile(const QString& path, QString* error);
  static std::unique_ptr<TrafficCapture> Start(const QString& path, AppendFile file,
                                               const QString& application,
                                               TrafficClock& clock = SystemTrafficClock());

  // Its write-error message: "The capture FILE could not be written: REASON. Capturing has
  // stopped." False once it has been reported.
  bool Capturing() const { return Recording(); }

 private:
  TrafficCapture(const QString& path, AppendFile file, const QString& application,
                 TrafficClock& clock);
};
