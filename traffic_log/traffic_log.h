#pragma once
// The traffic log: every event on both links, one line each, appended to a file from start to
// exit, so what the console received and sent is kept past the memos' scrollback and past the
// end of the program.
//
// A line is blank-separated fields, ending in a line feed:
//
//   TIME LINK ADDRESS:PORT EVENT [status=S] [n=N] [unsent=K] [first=TIME last=TIME] [hex=HEX]
//                                [frames="..."] [fault="..."] [text="..." | why="..."]
//
//   TIME     UTC to the microsecond, YYYY-MM-DDThh:mm:ss.uuuuuuZ: when the line was logged
//   LINK     client or server
//   ADDRESS:PORT  the terminal's dotted address and port; - where not known. Bytes of the
//            address other than ! to ~ (and " and \) are written \xHH
//   EVENT    connect, disconnect, error, recv (a block received), sent (bytes sent, or meant
//            to be sent)
//   status=  on sent lines: ok (every byte was handed to the system), cut (a paced frame ended
//            part way), failed (no byte left), dropped (a fault rule kept the frame from being
//            queued: nothing left)
//   n=       the bytes in the block or frame
//   unsent=  on cut, failed and dropped sends: the bytes that never left
//   first= last=  on paced control frames: when the first and the last byte was handed to the
//            system, so the pauses between bytes show
//   hex=     every byte of the block or frame, two uppercase digits each, no separator; on a
//            frame a fault rule changed, the bytes as changed (what left, or was to leave);
//            on a dropped one, the frame as it was built
//   frames=  on recv: what the block held (frames/frame_parser.h), items apart by "; ":
//            "AB 100 check=bad" (a control frame; " filler=XX" before check= when its "00"
//            field is not "00"), "data 011xFMY crc=ok" (a data frame, its payload decoded from
//            code page 949 and cut after 32 characters with "..."), "control frame cut after 6 of
//            10 bytes", "data frame cut after 9 bytes", "end of a cut frame, 4 bytes", "3 bytes not
//            a frame"; a run of equal items once with " xN"; at most 16 texts, of items that
//            begin in the first 64 KiB, then "and N more bytes"; empty for an empty block
//   text=    on recv: the block's text as the text memo shows it (up to its first zero byte,
//            decoded from code page 949), in UTF-8
//   fault=   on sent lines of automatic replies and door commands that a fault rule changed
//            or dropped: the rule's text as written (conversation/fault_rules.h), in UTF-8
//   why=     on error, cut and failed: the error text, in UTF-8
//
// The fields come in this order and each only where it applies. Only frames=, fault=, text=
// and why= are quoted; text= or why= ends the line. Inside the quotes the text is escaped (see
// Escaping::Quoted in traffic_log_format.h: \" \\ \t \n \r, \xHH for other control bytes and
// bytes that are not UTF-8, \uXXXX for line separators and bidirectional controls), so no
// received byte can end a line early or make the rest of it look like other fields; a field
// outside the quotes never holds a blank or a quote, so `grep -E '^[^"]* status=failed'` finds
// what it says.
//
// The event loop only takes each event down (its time and a copy of its bytes); a thread of
// the log's own (log_file_writer.h) writes the lines, so neither the formatting nor a slow disk
// holds the event loop. A line reaches the file within kFlushInterval (events are handed to
// the writer by a timer, or on the next event logged when the event loop was held that long),
// when kBatchBytes have gathered, on Flush(), and when the log is destroyed. At most
// kBatchesInFlight batches wait for the writer; past that, logging waits for the disk rather
// than drop anything. The file is opened once, for appending, and never truncated;
// each line reaches it in one write, whole, so programs logging into one file never tear each
// other's lines (append_file.h). The first write that fails (a full disk, a pipe or FIFO whose
// reader went away) stops the log: what was not yet written is dropped, the write-error handler is
// called once on the event loop's thread, and every later call does nothing, so the console goes on
// without it. A file removed while open is not an error: the lines go to the removed file.
//
// Called from the event loop's thread only.
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "conversation/paced_send.h"
#include "traffic_log/log_file_writer.h"
#include "traffic_log/traffic_log_format.h"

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

// The clocks the log reads: the wall clock for the times it writes, the steady clock to place
// the times of paced sends (PacedSendTimes) on it. Tests pass a fake one.
class TrafficClock {
 public:
  virtual ~TrafficClock() = default;
  virtual std::chrono::system_clock::time_point Utc() = 0;
  virtual std::chrono::steady_clock::time_point Steady() = 0;
};
TrafficClock& SystemTrafficClock();

class TrafficLog {
 public:
  static constexpr std::chrono::milliseconds kFlushInterval{100};
  // Bytes of events gathered before they are handed to the writer without waiting for the
  // timer, and how many such batches may wait for it.
  static constexpr std::size_t kBatchBytes = 1u << 20;
  static constexpr std::size_t kBatchesInFlight = 8;

  // Opens path for appending, creating it when missing. Returns null when it cannot be opened,
  // with the reason in *error ("The traffic log FILE could not be opened: REASON").
  static std::unique_ptr<TrafficLog> Open(const QString& path, QString* error,
                                          TrafficClock& clock = SystemTrafficClock());
  // The same in two steps, for a program that opens the file before the event loop's
  // application exists (the log needs it) and must not open it twice (a FIFO's reader would
  // take the first close for the end): the file, not open when it cannot be, with the reason
  // in *error; then the log over it.
  static AppendFile OpenFile(const QString& path, QString* error);
  static std::unique_ptr<TrafficLog> Start(const QString& path, AppendFile file,
                                           TrafficClock& clock = SystemTrafficClock());
  // Writes what is buffered and waits for it; a failure here goes to standard error only,
  // since the window that would show it may be gone already.
  ~TrafficLog();
  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  // Called once, with "The traffic log FILE could not be written: REASON. Logging has
  // stopped.", after the first failed write: from the event loop, from Flush(), or at the end
  // of a call that logs, never while a line is half written. It may run a nested event loop
  // that logs more (those calls do nothing) or destroy the log.
  using WriteErrorHandler = std::function<void(const QString& message)>;
  void SetWriteErrorHandler(WriteErrorHandler handler) { on_write_error_ = std::move(handler); }

  // False once a failed write has been reported.
  bool Logging() const { return !stopped_; }
  const QString& Path() const { return path_; }

  void Connected(TrafficLink link, TrafficPeer peer);
  void Disconnected(TrafficLink link, TrafficPeer peer);
  // message: as the console holds it, code page 949.
  void Error(TrafficLink link, TrafficPeer peer, std::string_view message);
  void Received(TrafficLink link, TrafficPeer peer, std::string_view block);
  // Bytes handed over in one piece (a data frame, one line per terminal it went to).
  void Sent(TrafficLink link, TrafficPeer peer, std::string_view bytes);
  // Bytes that did not leave; why: the error text, code page 949.
  void SendFailed(TrafficLink link, TrafficPeer peer, std::string_view bytes, std::string_view why);
  // A paced control frame once its send has ended: times tells how many bytes left and when.
  // When not every byte left, why says why (code page 949); it is ignored otherwise. fault: the
  // fault rule that changed the frame (UTF-8); empty: none.
  void PacedSent(TrafficLink link, TrafficPeer peer, std::string_view frame,
                 const PacedSendTimes& times, std::string_view why = {},
                 std::string_view fault = {});
  // A paced control frame that the fault rule `fault` dropped before it was queued.
  void PacedDropped(TrafficLink link, TrafficPeer peer, std::string_view frame,
                    std::string_view fault);

  // Writes what is buffered now and waits until it is in the file (or the write failed).
  void Flush();

 private:
  struct Now {
    std::chrono::system_clock::time_point utc;
    std::chrono::steady_clock::time_point steady;
  };

  TrafficLog(const QString& path, AppendFile file, TrafficClock& clock);

  // A new record for the event, stamped with the time.
  TrafficRecord& Add(TrafficRecord::Kind kind, TrafficLink link, TrafficPeer peer, const Now& now);
  // After each event: hands the batch over when it is large or old enough.
  void End(const Now& now, std::size_t bytes);
  // Hands the batch to the writer without waiting for it to be written.
  void HandOver();
  void ReportFailure();
  QString FailureMessage(int error) const;

  QString path_;
  TrafficClock& clock_;
  LogFileWriter::Batch batch_;
  std::size_t batch_bytes_ = 0;
  std::unique_ptr<QTimer> timer_;
  // When the oldest event in the batch was logged (while the timer runs).
  std::chrono::steady_clock::time_point pending_since_{};
  bool stopped_ = false;
  WriteErrorHandler on_write_error_;
  // Destroyed first: its thread may post to the timer until it is joined.
  std::unique_ptr<LogFileWriter> writer_;
};
