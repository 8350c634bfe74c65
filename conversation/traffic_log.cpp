/*
 * Writes one text line per link event into a memory buffer, which a writer on another thread puts
 * into the file. Each event method calls Begin for the time, link and peer, appends its own fields
 * and calls End, which closes the line and decides when the buffer is handed over: by timer, or at
 * once if the oldest waiting line is overdue. A write failure sets stopped_, after which the event
 * methods return without writing. The buffer, the timer and stopped_ belong to the event loop's
 * thread.
 */
#include "conversation/traffic_log.h"

#include <fcntl.h>

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "conversation/inbound.h"
#include "platform/cp949.h"

namespace {

class SystemClock final : public TrafficClock {
 public:
  std::chrono::system_clock::time_point Utc() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Steady() override {
    return std::chrono::steady_clock::now();
  }
};

std::string_view LinkName(TrafficLink link) {
  return link == TrafficLink::Client ? "client" : "server";
}

// Whether no byte has its high bit set; eight bytes at a time, as large blocks are common.
bool IsAscii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  // Each leftover byte lands in the lowest byte of the word, which the mask below covers as well.
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

TrafficClock& SystemTrafficClock() {
  static SystemClock clock;
  return clock;
}

std::unique_ptr<TrafficLog> TrafficLog::Open(const QString& path, QString* error,
                                             TrafficClock& clock) {
  const QByteArray name = QFile::encodeName(path);
  int fd;
  do {
    // O_APPEND puts every write at the end of the file, so lines from earlier runs are kept.
    fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error != nullptr) {
      *error = QStringLiteral("The traffic log %1 could not be opened: %2")
                   .arg(path, qt_error_string(errno));
    }
    return nullptr;
  }
  return std::unique_ptr<TrafficLog>(new TrafficLog(path, fd, clock));
}

TrafficLog::TrafficLog(const QString& path, int fd, TrafficClock& clock)
    : path_(path),
      clock_(clock),
      buffer_(kBufferBytes, [this](LogBlock& full) { writer_->Exchange(full); }),
      timer_(std::make_unique<QTimer>()) {
  // Single shot: the timer runs only while lines wait, and End starts it again for the next batch.
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kFlushInterval);
  timer_->callOnTimeout([this] { HandOver(); });
  // The writer's thread tells the event loop's thread; the call is dropped if the timer, and
  // with it the log, is gone by then.
  writer_ = std::make_unique<LogFileWriter>(fd, kBufferBytes, kBlocksInFlight, [this] {
    // Queued, so that ReportFailure runs in the event loop and not on the writer's thread: it
    // touches the buffer and the timer, which have no lock.
    QMetaObject::invokeMethod(
        timer_.get(), [this] { ReportFailure(); }, Qt::QueuedConnection);
  });
}

// Waits until the remaining lines are written. A failure found this late goes to qWarning and not
// to the handler; one already reported has set stopped_ and leaves nothing to do.
TrafficLog::~TrafficLog() {
  if (stopped_) return;
  buffer_.Drain();
  writer_->WaitWritten();
  if (const int error = writer_->Failure(); error != 0) {
    qWarning("%s", qUtf8Printable(FailureMessage(error)));
  }
}

QString TrafficLog::FailureMessage(int error) const {
  return QStringLiteral("The traffic log %1 could not be written: %2. Logging has stopped.")
      .arg(path_, qt_error_string(error));
}

// Reached from the writer's queued call, from Flush and from End, whichever notices the failure
// first; stopped_ makes sure the handler is told once. Callers must not touch the log afterwards,
// as the handler may have destroyed it.
void TrafficLog::ReportFailure() {
  if (stopped_ || writer_->Failure() == 0) return;
  stopped_ = true;
  // The waiting lines are dropped, since the writer they would go to has failed.
  buffer_.Discard();
  timer_->stop();
  // Copies: the handler may destroy the log.
  const WriteErrorHandler handler = on_write_error_;
  const QString message = FailureMessage(writer_->Failure());
  if (handler) handler(message);
}

void TrafficLog::HandOver() {
  // With the timer stopped, the next line's End starts a full new interval.
  timer_->stop();
  buffer_.Drain();
}

void TrafficLog::Flush() {
  if (!stopped_) {
    HandOver();
    writer_->WaitWritten();
  }
  // Does nothing when the log has already stopped or the writer has not failed, so it can be
  // called in either case.
  ReportFailure();
}

// Starts a line with the time, link, peer and event; an empty address and a negative port give
// "-:-". It writes straight into the buffer, so callers test stopped_ first and must finish the
// line with End. Both clocks are read here once: End measures the wait with the steady time, and
// PacedSent uses the pair to convert its byte times.
TrafficLog::Now TrafficLog::Begin(TrafficLink link, TrafficPeer peer, std::string_view event) {
  const Now now{clock_.Utc(), clock_.Steady()};
  time_text_.Append(buffer_, now.utc);
  buffer_.Append(' ');
  buffer_.Append(LinkName(link));
  buffer_.Append(' ');
  if (peer.address.empty()) {
    buffer_.Append('-');
  } else {
    AppendEscaped(buffer_, peer.address, Escaping::Bare);
  }
  buffer_.Append(':');
  if (peer.port < 0) {
    buffer_.Append('-');
  } else {
    AppendDecimal(buffer_, static_cast<std::uint64_t>(peer.port));
  }
  buffer_.Append(' ');
  buffer_.Append(event);
  return now;
}

void TrafficLog::AppendQuotedField(std::string_view key, std::string_view cp949_text) {
  // ASCII reads the same in both encodings: no copy for what terminals mostly send.
  if (IsAscii(cp949_text)) {
    AppendUtf8Field(key, cp949_text);
  } else {
    AppendUtf8Field(key, Cp949ToUtf8(cp949_text));
  }
}

// The key is written as it is; only the text is escaped, so a quote or line break in it cannot end
// the field or the line.
void TrafficLog::AppendUtf8Field(std::string_view key, std::string_view utf8_text) {
  buffer_.Append(' ');
  buffer_.Append(key);
  buffer_.Append("=\"");
  AppendEscaped(buffer_, utf8_text, Escaping::Quoted);
  buffer_.Append('"');
}

void TrafficLog::AppendReceived(std::string_view block) {
  // n counts the raw bytes, so the hex field after it has twice as many digits.
  buffer_.Append(" n=");
  AppendDecimal(buffer_, block.size());
  buffer_.Append(" hex=");
  AppendHex(buffer_, block);
}

void TrafficLog::End(const Now& now) {
  buffer_.Append('\n');
  // Checked on every line, because a busy event loop may not have delivered the writer's queued
  // call yet.
  if (writer_->Failure() != 0) {
    ReportFailure();
  } else if (buffer_.empty()) {
    timer_->stop();
  } else if (!timer_->isActive()) {
    // The wait is counted from the first line in the buffer. Later lines leave the running timer
    // alone, so a steady stream of them cannot keep putting off the hand-over.
    pending_since_ = now.steady;
    timer_->start();
  } else if (now.steady - pending_since_ >= kFlushInterval) {
    // The event loop was held (paced sends, a long handler): the timer could not run.
    HandOver();
  }
}

void TrafficLog::Connected(TrafficLink link, TrafficPeer peer) {
  if (stopped_) return;
  End(Begin(link, peer, "connect"));
}

void TrafficLog::Disconnected(TrafficLink link, TrafficPeer peer) {
  if (stopped_) return;
  End(Begin(link, peer, "disconnect"));
}

void TrafficLog::Error(TrafficLink link, TrafficPeer peer, std::string_view message) {
  if (stopped_) return;
  const Now now = Begin(link, peer, "error");
  AppendQuotedField("why", message);
  End(now);
}

void TrafficLog::Received(TrafficLink link, TrafficPeer peer, std::string_view block) {
  if (stopped_) return;
  const Now now = Begin(link, peer, "recv");
  AppendReceived(block);
  AppendQuotedField("text", TextLineOf(block));
  End(now);
}

// For a caller that already has the text in UTF-8: it skips both TextLineOf and the conversion
// from code page 949.
void TrafficLog::Received(TrafficLink link, TrafficPeer peer, std::string_view block,
                          std::string_view shown_text_utf8) {
  if (stopped_) return;
  const Now now = Begin(link, peer, "recv");
  AppendReceived(block);
  AppendUtf8Field("text", shown_text_utf8);
  End(now);
}

void TrafficLog::Sent(TrafficLink link, TrafficPeer peer, std::string_view bytes) {
  if (stopped_) return;
  const Now now = Begin(link, peer, "sent");
  buffer_.Append(" status=ok n=");
  AppendDecimal(buffer_, bytes.size());
  buffer_.Append(" hex=");
  AppendHex(buffer_, bytes);
  End(now);
}

void TrafficLog::SendFailed(TrafficLink link, TrafficPeer peer, std::string_view bytes,
                            std::string_view why) {
  if (stopped_) return;
  const Now now = Begin(link, peer, "sent");
  buffer_.Append(" status=failed n=");
  AppendDecimal(buffer_, bytes.size());
  // A failed send counts as wholly unsent, so both figures are the frame's size.
  buffer_.Append(" unsent=");
  AppendDecimal(buffer_, bytes.size());
  buffer_.Append(" hex=");
  AppendHex(buffer_, bytes);
  AppendQuotedField("why", why);
  End(now);
}

void TrafficLog::PacedSent(TrafficLink link, TrafficPeer peer, std::string_view frame,
                           const PacedSendTimes& times, std::string_view why) {
  if (stopped_) return;
  const Now now = Begin(link, peer, "sent");
  // Capped at the frame's size so that the subtraction for unsent= cannot wrap around.
  const std::size_t sent = std::min(times.bytes_sent, frame.size());
  const bool complete = sent == frame.size();
  // Of a 10-byte frame, 10 sent is ok, 0 is failed, and 4 is cut with unsent=6. An empty frame
  // counts as complete: ok, n=0 and no first= or last=.
  buffer_.Append(complete ? " status=ok" : sent == 0 ? " status=failed" : " status=cut");
  buffer_.Append(" n=");
  AppendDecimal(buffer_, frame.size());
  if (!complete) {
    buffer_.Append(" unsent=");
    AppendDecimal(buffer_, frame.size() - sent);
  }
  if (sent > 0) {
    // The steady clock's times, placed on the wall clock as read for this line.
    buffer_.Append(" first=");
    // The byte's age on the steady clock is taken off the line's own time: a line stamped
    // 12:00:00.500 whose first byte left 300 ms earlier gets first=12:00:00.200.
    time_text_.Append(buffer_,
                      now.utc - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    now.steady - times.first_byte));
    buffer_.Append(" last=");
    time_text_.Append(buffer_,
                      now.utc - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    now.steady - times.last_byte));
  }
  buffer_.Append(" hex=");
  // The whole frame, including bytes that did not leave; unsent= tells how many at its end those
  // are.
  AppendHex(buffer_, frame);
  if (!complete) AppendQuotedField("why", why);
  End(now);
}
