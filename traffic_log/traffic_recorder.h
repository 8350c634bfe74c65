#pragma once
// What the traffic log (traffic_log.h) and the capture (traffic_capture.h) share: every event on
// both links taken down on the event loop and written to a file by a thread of the recorder's
// own (record_writer.h), in the recorder's format (record_format.h). The promises below are
// both recorders' promises.
//
// The event loop only takes each event down (its time and a copy of its bytes), so neither the
// formatting nor a slow disk holds it. A record reaches the file within kFlushInterval (events
// are handed to the writer by a timer, or on the next event taken down when the event loop was
// held that long), when kBatchBytes have gathered, on Flush(), and when the recorder is
// destroyed. At most kBatchesInFlight batches wait for the writer; past that, recording waits
// for the disk rather than drop anything. The file is opened once, before the recorder starts.
// The first write that fails (a full disk, a pipe or FIFO whose reader went away) stops the
// recorder: what was not yet written is dropped, the write-error handler is called once on the
// event loop's thread, and every later call does nothing, so the console goes on without it. A
// file removed while open is not an error: the records go to the removed file.
//
// Called from the event loop's thread only.
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "conversation/link_side.h"
#include "conversation/paced_send.h"
#include "traffic_log/append_file.h"
#include "traffic_log/record_batch.h"
#include "traffic_log/record_format.h"
#include "traffic_log/record_writer.h"

class QTimer;

// The terminal at the other end of a link: its dotted address and port, as the console knows
// them. An empty address or a negative port is written as -.
struct TrafficPeer {
  std::string_view address;
  int port = -1;
  // The console's own end of the connection, which a capture names beside the terminal's; the
  // log's lines leave it out. Empty or negative: not known.
  std::string_view local_address{};
  int local_port = -1;
};

// The clocks a recorder reads: the wall clock for the times it writes, the steady clock to
// place the times of paced sends (PacedSendTimes) on it. Tests pass a fake one.
class TrafficClock {
 public:
  virtual ~TrafficClock() = default;
  virtual std::chrono::system_clock::time_point Utc() = 0;
  virtual std::chrono::steady_clock::time_point Steady() = 0;
};
TrafficClock& SystemTrafficClock();

class TrafficRecorder {
 public:
  static constexpr std::chrono::milliseconds kFlushInterval{100};
  // Bytes of events gathered before they are handed to the writer without waiting for the
  // timer, and how many such batches may wait for it.
  static constexpr std::size_t kBatchBytes = 1u << 20;
  static constexpr std::size_t kBatchesInFlight = 8;

  // Writes what is buffered and waits for it; a failure here goes to standard error only,
  // since the window that would show it may be gone already.
  virtual ~TrafficRecorder();
  TrafficRecorder(const TrafficRecorder&) = delete;
  TrafficRecorder& operator=(const TrafficRecorder&) = delete;

  // Called once, with the recorder's message ("The traffic log FILE could not be written:
  // REASON. Logging has stopped."), after the first failed write: from the event loop, from
  // Flush(), or at the end of a call that records, never while a record is half written. It
  // may run a nested event loop that records more (those calls do nothing) or destroy the
  // recorder.
  using WriteErrorHandler = std::function<void(const QString& message)>;
  void SetWriteErrorHandler(WriteErrorHandler handler) { on_write_error_ = std::move(handler); }

  // False once a failed write has been reported.
  bool Recording() const { return !stopped_; }
  const QString& Path() const { return path_; }

  void Connected(LinkSide link, TrafficPeer peer);
  void Disconnected(LinkSide link, TrafficPeer peer);
  // message: as the console holds it, code page 949. code: the system's error number
  // (ECONNRESET makes a captured connection's end a reset by the terminal), 0 when not known.
  void Error(LinkSide link, TrafficPeer peer, std::string_view message, int code = 0);
  void Received(LinkSide link, TrafficPeer peer, std::string_view block);
  // Bytes handed over in one piece (a data frame, one record per terminal it went to).
  void Sent(LinkSide link, TrafficPeer peer, std::string_view bytes);
  // Bytes that did not leave; why: the error text, code page 949.
  void SendFailed(LinkSide link, TrafficPeer peer, std::string_view bytes, std::string_view why);
  // A paced control frame once its send has ended: times tells how many bytes left and when
  // (each byte that left, and the first and the last). When not every byte left, why says why
  // (code page 949); it is ignored otherwise. fault: the fault rule that changed the frame
  // (UTF-8); empty: none.
  void PacedSent(LinkSide link, TrafficPeer peer, std::string_view frame,
                 const PacedSendTimes& times, std::string_view why = {},
                 std::string_view fault = {});
  // A paced control frame that the fault rule `fault` dropped before it was queued: no byte
  // left (the log says so; the capture has nothing to show).
  void PacedDropped(LinkSide link, TrafficPeer peer, std::string_view frame,
                    std::string_view fault);

  // Writes what is buffered now and waits until it is in the file (or the write failed).
  void Flush();

 protected:
  // The file at path, opened as existing says; not open when it cannot be, with open_failed
  // (%1 the path, %2 the reason) in *error.
  static AppendFile OpenRecordFile(const QString& path, AppendFile::Existing existing,
                                   const QString& open_failed, QString* error);
  // Starts the writer over the open file. write_failed: the message after a failed write, %1
  // the path, %2 the reason.
  TrafficRecorder(const QString& path, AppendFile file, std::unique_ptr<RecordFormat> format,
                  QString write_failed, TrafficClock& clock);

 private:
  struct Now {
    std::chrono::system_clock::time_point utc;
    std::chrono::steady_clock::time_point steady;
  };

  // A new record for the event, stamped with the time.
  TrafficRecord& Add(TrafficRecord::Kind kind, LinkSide link, TrafficPeer peer, const Now& now);
  // After each event: hands the batch over when it is large or old enough.
  void End(const Now& now, std::size_t bytes);
  // Hands the batch to the writer without waiting for it to be written.
  void HandOver();
  void ReportFailure();
  QString FailureMessage(int error) const;

  QString path_;
  QString write_failed_;
  TrafficClock& clock_;
  RecordWriter::Batch batch_;
  std::size_t batch_bytes_ = 0;
  std::unique_ptr<QTimer> timer_;
  // When the oldest event in the batch was taken down (while the timer runs).
  std::chrono::steady_clock::time_point pending_since_{};
  bool stopped_ = false;
  WriteErrorHandler on_write_error_;
  // Destroyed first: its thread may post to the timer until it is joined.
  std::unique_ptr<RecordWriter> writer_;
};
