#pragma once
// The traffic log: every event on both links, one line each, appended to a file from start to
// exit, so what the console received and sent is kept past the memos' scrollback and past the
// end of the program.
//
// A line is blank-separated fields, ending in a line feed (the rules below are kept once, in
// log_record/log_record.h, which the writer writes by and vorn-terminal's replay reads by):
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
//   frames=  on recv: what the block held (frames/frame_texts.h), items apart by "; ":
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
// The log is a recorder (traffic_recorder.h) with its promises: the event loop only takes each
// event down (its time and a copy of its bytes); a thread of the log's own writes the lines, so
// neither the formatting nor a slow disk holds the event loop. A line reaches the file within
// kFlushInterval, when kBatchBytes have gathered, on Flush(), and when the log is destroyed. At
// most kBatchesInFlight batches wait for the writer; past that, logging waits for the disk rather
// than drop anything. The file is opened once, for appending, and never truncated; each line
// reaches it in one write, whole, so programs logging into one file never tear each other's lines
// (append_file.h). The first write that fails (a full disk, a pipe or FIFO whose reader went away)
// stops the log: what was not yet written is dropped, the write-error handler is called once on
// the event loop's thread, and every later call does nothing, so the console goes on without it.
// A file removed while open is not an error: the lines go to the removed file.
//
// Called from the event loop's thread only.
#include <QString>
#include <memory>

#include "traffic_log/append_file.h"
#include "traffic_log/traffic_log_format.h"
#include "traffic_log/traffic_recorder.h"

class TrafficLog final : public TrafficRecorder {
 public:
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

  // Its write-error message: "The traffic log FILE could not be written: REASON. Logging has
  // stopped." False once it has been reported.
  bool Logging() const { return Recording(); }

 private:
  TrafficLog(const QString& path, AppendFile file, TrafficClock& clock);
};
