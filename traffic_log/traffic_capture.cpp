/*
 * Takes down traffic events on the event loop's thread and passes them in batches to a
 * CaptureFileWriter. A recorded event checks stopped_, reads both clocks, lets Add fill the common
 * fields, adds its own, then calls End, which hands the batch over now or leaves it to the timer.
 * A write failure, whichever call notices it first, ends in ReportFailure, which sets stopped_ for
 * good.
 */
#include "traffic_log/traffic_capture.h"

#include <fcntl.h>

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>

std::unique_ptr<TrafficCapture> TrafficCapture::Open(const QString& path,
                                                     const QString& application, QString* error,
                                                     TrafficClock& clock) {
  const QByteArray name = QFile::encodeName(path);
  int fd;
  // A signal can interrupt open before it finishes, as when a FIFO waits for its reader, so EINTR
  // means try again.
  do {
    fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error != nullptr) {
      *error = QStringLiteral("The capture %1 could not be opened: %2")
                   .arg(path, qt_error_string(errno));
    }
    return nullptr;
  }
  return std::unique_ptr<TrafficCapture>(new TrafficCapture(path, fd, application, clock));
}

TrafficCapture::TrafficCapture(const QString& path, int fd, const QString& application,
                               TrafficClock& clock)
    : path_(path), clock_(clock), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kFlushInterval);
  timer_->callOnTimeout([this] { HandOver(); });
  writer_ =
      std::make_unique<CaptureFileWriter>(fd, application.toStdString(), kBatchesInFlight, [this] {
        // Called on the writer's thread: the report is queued to the thread the timer lives in,
        // and Qt drops it if the timer is destroyed first.
        QMetaObject::invokeMethod(
            timer_.get(), [this] { ReportFailure(); }, Qt::QueuedConnection);
      });
}

TrafficCapture::~TrafficCapture() {
  if (stopped_) return;
  HandOver();
  writer_->WaitWritten();
  if (const int error = writer_->Failure(); error != 0) {
    qWarning("%s", qUtf8Printable(FailureMessage(error)));
  }
}

QString TrafficCapture::FailureMessage(int error) const {
  // One arg call with both strings fills both places in a single pass, so a %2 within the path
  // stays as it is.
  return QStringLiteral("The capture %1 could not be written: %2. Capturing has stopped.")
      .arg(path_, qt_error_string(error));
}

void TrafficCapture::ReportFailure() {
  // The queued call, End and Flush can all arrive for one failure; the first sets stopped_, the
  // others return here.
  if (stopped_ || writer_->Failure() == 0) return;
  stopped_ = true;
  batch_ = CaptureFileWriter::Batch{};
  timer_->stop();
  // A copy, so a handler that sets another handler does not destroy the function it is running in.
  const WriteErrorHandler handler = on_write_error_;
  const QString message = FailureMessage(writer_->Failure());
  if (handler) handler(message);
}

// Stops the timer so that the next event starts a full interval for its own batch.
void TrafficCapture::HandOver() {
  timer_->stop();
  writer_->Submit(batch_);
  batch_bytes_ = 0;
}

void TrafficCapture::Flush() {
  if (!stopped_) {
    HandOver();
    writer_->WaitWritten();
  }
  // Reports a failure found by the wait before Flush returns, ahead of the queued report.
  ReportFailure();
}

TrafficRecord& TrafficCapture::Add(TrafficRecord::Kind kind, TrafficLink link, TrafficPeer peer,
                                   const Now& now) {
  TrafficRecord& record = batch_.Next();
  record.kind = kind;
  record.link = link;
  record.port = peer.port;
  record.time = now.utc;
  record.address.assign(peer.address);
  record.local_address.assign(peer.local_address);
  record.local_port = peer.local_port;
  return record;
}

// Must come last in an event, with the record filled in, as HandOver may give the batch to the
// writer. Only the bytes passed in count towards kBatchBytes: a connect adds 0 and leaves with the
// timer unless later data fills the batch.
void TrafficCapture::End(const Now& now, std::size_t bytes) {
  batch_bytes_ += bytes;
  if (writer_->Failure() != 0) {
    ReportFailure();
  } else if (batch_bytes_ >= kBatchBytes) {
    HandOver();
  } else if (!timer_->isActive()) {
    pending_since_ = now.steady;
    timer_->start();
  } else if (now.steady - pending_since_ >= kFlushInterval) {
    HandOver();  // the event loop was held: the timer could not run
  }
}

void TrafficCapture::Connected(TrafficLink link, TrafficPeer peer) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Connect, link, peer, now);
  End(now, 0);
}

void TrafficCapture::Disconnected(TrafficLink link, TrafficPeer peer) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Disconnect, link, peer, now);
  End(now, 0);
}

void TrafficCapture::Error(TrafficLink link, TrafficPeer peer, std::string_view message, int code) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  TrafficRecord& record = Add(TrafficRecord::Kind::Error, link, peer, now);
  record.text.assign(message);
  record.error_code = code;
  End(now, message.size());
}

void TrafficCapture::Received(TrafficLink link, TrafficPeer peer, std::string_view block) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Received, link, peer, now).bytes.assign(block);
  End(now, block.size());
}

void TrafficCapture::Sent(TrafficLink link, TrafficPeer peer, std::string_view bytes) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Sent, link, peer, now).bytes.assign(bytes);
  End(now, bytes.size());
}

void TrafficCapture::SendFailed(TrafficLink, TrafficPeer, std::string_view, std::string_view) {
  // No byte left: nothing passed over the link.
}

void TrafficCapture::PacedSent(TrafficLink link, TrafficPeer peer, std::string_view frame,
                               const PacedSendTimes& times, std::string_view) {
  if (stopped_) return;
  const std::size_t sent = std::min(times.bytes_sent, frame.size());
  if (sent == 0) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  TrafficRecord& record = Add(TrafficRecord::Kind::Sent, link, peer, now);
  record.bytes.assign(frame.substr(0, sent));
  record.paced = true;
  // The steady clock's times, placed on the wall clock as read for this event. A byte whose
  // own time is not known is placed at the last byte's.
  for (std::size_t i = 0; i < sent; ++i) {
    // With 10 bytes sent and 8 known times, bytes 8 and 9 take last_byte. A steady time 30 ms
    // before now.steady becomes 30 ms before now.utc.
    const auto steady = i < times.byte_times.size() ? times.byte_times[i] : times.last_byte;
    record.byte_times.push_back(
        now.utc -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(now.steady - steady));
  }
  End(now, sent);
}
