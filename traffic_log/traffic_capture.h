#pragma once
// The traffic of both links as a packet capture (pcapng) that Wireshark and tshark open
// directly: each connection a TCP conversation between the real addresses and ports, each
// received block and each byte sent a segment at the time it passed (capture_format.h tells
// how events become packets). No capture privilege is needed: the console writes what it
// received and sent itself.
//
// It keeps the traffic log's promises (traffic_log.h), with a thread of its own: the event loop
// only takes each event down; packets reach the file within kFlushInterval, on Flush() and when
// the capture is destroyed; at most kBatchesInFlight batches wait for the disk, and nothing is
// dropped; the first failed write stops the capture, calls the write-error handler once on the
// event loop's thread, and every later call does nothing. Unlike the log, the file is emptied
// when opened: a capture is one run.
//
// Called from the event loop's thread only.
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "conversation/paced_send.h"
#include "traffic_log/capture_file_writer.h"
#include "traffic_log/traffic_log.h"

class QTimer;

class TrafficCapture {
 public:
  static constexpr std::chrono::milliseconds kFlushInterval = TrafficLog::kFlushInterval;
  static constexpr std::size_t kBatchBytes = TrafficLog::kBatchBytes;
  static constexpr std::size_t kBatchesInFlight = TrafficLog::kBatchesInFlight;

  // Creates or empties path and writes the capture's header. Returns null when it cannot be
  // opened, with the reason in *error ("The capture FILE could not be opened: REASON").
  // application: named in the file (the program and its version).
  static std::unique_ptr<TrafficCapture> Open(const QString& path, const QString& application,
                                              QString* error,
                                              TrafficClock& clock = SystemTrafficClock());
  // Writes what is buffered and waits for it; a failure here goes to standard error only.
  ~TrafficCapture();
  TrafficCapture(const TrafficCapture&) = delete;
  TrafficCapture& operator=(const TrafficCapture&) = delete;

  // Called once, with "The capture FILE could not be written: REASON. Capturing has
  // stopped.", as TrafficLog's handler is.
  using WriteErrorHandler = std::function<void(const QString& message)>;
  void SetWriteErrorHandler(WriteErrorHandler handler) { on_write_error_ = std::move(handler); }

  bool Capturing() const { return !stopped_; }
  const QString& Path() const { return path_; }

  // As TrafficLog's calls; the peer's local end names the console's side of the conversation.
  void Connected(TrafficLink link, TrafficPeer peer);
  void Disconnected(TrafficLink link, TrafficPeer peer);
  // code: the system's error number (ECONNRESET makes the connection's end a reset by the
  // terminal), 0 when not known.
  void Error(TrafficLink link, TrafficPeer peer, std::string_view message, int code = 0);
  void Received(TrafficLink link, TrafficPeer peer, std::string_view block);
  void Sent(TrafficLink link, TrafficPeer peer, std::string_view bytes);
  void SendFailed(TrafficLink link, TrafficPeer peer, std::string_view bytes, std::string_view why);
  // One packet per byte that left, at the time times.byte_times gives it.
  void PacedSent(TrafficLink link, TrafficPeer peer, std::string_view frame,
                 const PacedSendTimes& times, std::string_view why = {});

  void Flush();

 private:
  struct Now {
    std::chrono::system_clock::time_point utc;
    std::chrono::steady_clock::time_point steady;
  };

  TrafficCapture(const QString& path, int fd, const QString& application, TrafficClock& clock);

  TrafficRecord& Add(TrafficRecord::Kind kind, TrafficLink link, TrafficPeer peer, const Now& now);
  void End(const Now& now, std::size_t bytes);
  void HandOver();
  void ReportFailure();
  QString FailureMessage(int error) const;

  QString path_;
  TrafficClock& clock_;
  CaptureFileWriter::Batch batch_;
  std::size_t batch_bytes_ = 0;
  std::unique_ptr<QTimer> timer_;
  std::chrono::steady_clock::time_point pending_since_{};
  bool stopped_ = false;
  WriteErrorHandler on_write_error_;
  // Destroyed first: its thread may post to the timer until it is joined.
  std::unique_ptr<CaptureFileWriter> writer_;
};
