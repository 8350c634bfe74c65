/*
 * Takes events down on the event loop and passes them in batches to a writer's thread. Each
 * recording call reads both clocks once, fills a record got from Add and closes it with End, which
 * decides whether the batch goes now or waits for the timer. A write failure comes back by a
 * queued call, or is noticed by End or Flush. Whichever is first makes ReportFailure set stopped_,
 * and from then on the recording calls return at once.
 */
#include "traffic_log/traffic_recorder.h"

#include <QTimer>
#include <algorithm>

namespace {

class SystemClock final : public TrafficClock {
 public:
  std::chrono::system_clock::time_point Utc() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Steady() override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

TrafficClock& SystemTrafficClock() {
  static SystemClock clock;
  return clock;
}

// The file is returned either way, so the caller has to check IsOpen(); error may be null when the
// reason is not wanted.
AppendFile TrafficRecorder::OpenRecordFile(const QString& path, AppendFile::Existing existing,
                                           const QString& open_failed, QString* error) {
  // UTF-8: what Qt takes a file name as on Linux, and what AppendFile turns into a Windows name.
  AppendFile file = AppendFile::Open(path.toStdString(), existing);
  if (!file.IsOpen() && error != nullptr) {
    *error = open_failed.arg(path, qt_error_string(file.OpenError()));
  }
  return file;
}

TrafficRecorder::TrafficRecorder(const QString& path, AppendFile file,
                                 std::unique_ptr<RecordFormat> format, QString write_failed,
                                 TrafficClock& clock)
    : path_(path),
      write_failed_(std::move(write_failed)),
      clock_(clock),
      timer_(std::make_unique<QTimer>()) {
  // Single shot: End starts it again for the first event after each hand-over, so an idle recorder
  // has no timer running.
  timer_->setSingleShot(true);
  // Qt's default coarse timer may be off by about 5 percent of the interval.
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kFlushInterval);
  timer_->callOnTimeout([this] { HandOver(); });
  // The writer's thread tells the event loop's thread; the call is dropped if the timer, and
  // with it the recorder, is gone by then.
  writer_ =
      std::make_unique<RecordWriter>(std::move(file), std::move(format), kBatchesInFlight, [this] {
        QMetaObject::invokeMethod(
            timer_.get(), [this] { ReportFailure(); }, Qt::QueuedConnection);
      });
}

TrafficRecorder::~TrafficRecorder() {
  // Once stopped, the failure has been reported and the batch dropped, so there is nothing left to
  // write.
  if (stopped_) return;
  HandOver();
  writer_->WaitWritten();
  // Read only after the wait, since the batch just submitted may be the one that fails.
  if (const int error = writer_->Failure(); error != 0) {
    qWarning("%s", qUtf8Printable(FailureMessage(error)));
  }
}

QString TrafficRecorder::FailureMessage(int error) const {
  return write_failed_.arg(path_, qt_error_string(error));
}

void TrafficRecorder::ReportFailure() {
  // The queued call and a check in End or Flush may both arrive for the same failure; stopped_
  // lets only the first through.
  if (stopped_ || writer_->Failure() == 0) return;
  // Set before the handler runs, so that recording calls made from a nested event loop return at
  // once.
  stopped_ = true;
  batch_ = RecordWriter::Batch{};
  timer_->stop();
  // Copies: the handler may destroy the recorder.
  const WriteErrorHandler handler = on_write_error_;
  const QString message = FailureMessage(writer_->Failure());
  if (handler) handler(message);
}

void TrafficRecorder::HandOver() {
  // With the timer stopped, the next End takes its event as the first of a new batch and sets
  // pending_since_ again.
  timer_->stop();
  writer_->Submit(batch_);
  batch_bytes_ = 0;
}

void TrafficRecorder::Flush() {
  if (!stopped_) {
    HandOver();
    writer_->WaitWritten();
  }
  // Reports a failure found by the wait now, without waiting for the queued call. It comes last
  // because the handler may destroy the recorder.
  ReportFailure();
}

// Fills only what all events have in common. The reference is good until End, which may hand the
// batch over or drop it.
TrafficRecord& TrafficRecorder::Add(TrafficRecord::Kind kind, LinkSide link, TrafficPeer peer,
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

// Must be the last step of a recording call: the record has to be complete before it can be handed
// over, and the error handler run from here may destroy the recorder. An event of 0 bytes still
// starts the timer, so a lone connect does not wait for more traffic.
void TrafficRecorder::End(const Now& now, std::size_t bytes) {
  batch_bytes_ += bytes;
  if (writer_->Failure() != 0) {
    ReportFailure();
  } else if (batch_bytes_ >= kBatchBytes) {
    HandOver();
  } else if (!timer_->isActive()) {
    pending_since_ = now.steady;
    timer_->start();
  } else if (now.steady - pending_since_ >= kFlushInterval) {
    // The event loop was held (paced sends, a long handler): the timer could not run.
    HandOver();
  }
}

void TrafficRecorder::Connected(LinkSide link, TrafficPeer peer) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Connect, link, peer, now);
  End(now, 0);
}

void TrafficRecorder::Disconnected(LinkSide link, TrafficPeer peer) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Disconnect, link, peer, now);
  End(now, 0);
}

void TrafficRecorder::Error(LinkSide link, TrafficPeer peer, std::string_view message, int code) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  TrafficRecord& record = Add(TrafficRecord::Kind::Error, link, peer, now);
  record.text.assign(message);
  record.error_code = code;
  End(now, message.size());
}

void TrafficRecorder::Received(LinkSide link, TrafficPeer peer, std::string_view block) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Received, link, peer, now).bytes.assign(block);
  End(now, block.size());
}

void TrafficRecorder::Sent(LinkSide link, TrafficPeer peer, std::string_view bytes) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  Add(TrafficRecord::Kind::Sent, link, peer, now).bytes.assign(bytes);
  End(now, bytes.size());
}

void TrafficRecorder::SendFailed(LinkSide link, TrafficPeer peer, std::string_view bytes,
                                 std::string_view why) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  TrafficRecord& record = Add(TrafficRecord::Kind::Sent, link, peer, now);
  record.bytes.assign(bytes);
  record.status = TrafficRecord::Status::Failed;
  // The whole block counts as unsent, even if its sender knows of a part that left.
  record.unsent = bytes.size();
  record.text.assign(why);
  End(now, bytes.size() + why.size());
}

void TrafficRecorder::PacedSent(LinkSide link, TrafficPeer peer, std::string_view frame,
                                const PacedSendTimes& times, std::string_view why,
                                std::string_view fault) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  TrafficRecord& record = Add(TrafficRecord::Kind::Sent, link, peer, now);
  record.bytes.assign(frame);
  // Bounded by the frame's size, so that the subtraction below cannot wrap around.
  const std::size_t sent = std::min(times.bytes_sent, frame.size());
  record.unsent = frame.size() - sent;
  // For a frame of 10 bytes: 10 sent is Ok, 0 sent is Failed, 4 sent is Cut with 6 unsent. An
  // empty frame is Ok, because unsent is tested first.
  record.status = record.unsent == 0 ? TrafficRecord::Status::Ok
                  : sent == 0        ? TrafficRecord::Status::Failed
                                     : TrafficRecord::Status::Cut;
  if (record.unsent != 0) record.text.assign(why);
  record.fault.assign(fault);
  record.paced = true;
  // The steady clock's times, placed on the wall clock as read for this event. A byte whose
  // own time is not known is placed at the last byte's.
  const auto on_wall_clock = [&](std::chrono::steady_clock::time_point t) {
    // The distance back from now is measured on the steady clock: a byte that left 30 ms before
    // now.steady is placed 30 ms before now.utc, even if the wall clock was set during the send.
    return now.utc -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now.steady - t);
  };
  record.first_byte = on_wall_clock(times.first_byte);
  record.last_byte = on_wall_clock(times.last_byte);
  // Gives exactly one time per byte that left, so byte_times may be shorter than the frame but
  // matches its first bytes.
  for (std::size_t i = 0; i < sent; ++i) {
    record.byte_times.push_back(
        on_wall_clock(i < times.byte_times.size() ? times.byte_times[i] : times.last_byte));
  }
  End(now, frame.size() + why.size() + fault.size());
}

void TrafficRecorder::PacedDropped(LinkSide link, TrafficPeer peer, std::string_view frame,
                                   std::string_view fault) {
  if (stopped_) return;
  const Now now{clock_.Utc(), clock_.Steady()};
  TrafficRecord& record = Add(TrafficRecord::Kind::Sent, link, peer, now);
  record.bytes.assign(frame);
  record.status = TrafficRecord::Status::Dropped;
  record.unsent = frame.size();
  // Marks it as a paced frame although no byte left; first_byte and last_byte are not set here.
  record.paced = true;
  record.fault.assign(fault);
  End(now, frame.size() + fault.size());
}
