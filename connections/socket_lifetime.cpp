// Opening and closing a socket object, the deferred delete of a closed server connection, and
// the event scope that keeps both safe while handlers run.
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cassert>

#include "connections/socket_state_p.h"
#include "platform/dispatch.h"

namespace {

KeepAlive& KeepAliveTiming() {
  static KeepAlive timing;
  return timing;
}

}  // namespace

void SetKeepAlive(const KeepAlive& timing) {
  KeepAliveTiming() = timing;
}

KeepAlive CurrentKeepAlive() {
  return KeepAliveTiming();
}

bool SocketInternals::SetConnectionOptions(NativeSocket handle) {
  const KeepAlive& k = KeepAliveTiming();
  return OsSetNoDelay(handle) && OsSetKeepAlive(handle, k.idle_s, k.interval_s, k.probes);
}

SocketEventScope::SocketEventScope(TCustomWinSocket* socket)
    : socket_(socket), generation_(socket->state_->generation) {
  ++socket_->state_->depth;
}

SocketEventScope::~SocketEventScope() {
  auto& st = *socket_->state_;
  assert(st.depth > 0);
  if (--st.depth > 0) return;
  st.retired.clear();
  if (st.orphan) SocketInternals::ScheduleDelete(socket_);
}

bool SocketEventScope::StillOpen() const {
  return socket_->handle_ != kInvalidSocket && socket_->state_->generation == generation_;
}

bool SocketEventScope::StillConnected() const {
  return StillOpen() && socket_->connected_;
}

SocketInternals::Socket* SocketInternals::NewSocket(SocketRole role) {
  auto* s = new Socket();
  s->state_->role = role;
  return s;
}

void SocketInternals::ScheduleDelete(Socket* s) {
  auto& st = *s->state_;
  if (st.delete_scheduled) return;
  st.delete_scheduled = true;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    if (st.depth == 0) delete s;
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [s] {
        if (s->state_->depth == 0)
          delete s;
        else
          s->state_->delete_scheduled = false;  // the last scope to end schedules it again
      },
      Qt::QueuedConnection);
}

void SocketInternals::Open(Socket* s, NativeSocket handle, bool connecting) {
  auto& st = *s->state_;
  s->handle_ = handle;
  ++st.generation;
  st.connecting = connecting;
  st.read_paused = false;
  st.offer_posted = false;
  st.input_end = InputEnd::Open;
  st.input_error = 0;
  st.close_when_flushed = false;
  st.reader = std::make_unique<ReadinessNotifier>(handle, ReadinessNotifier::Read, [s] {
    if (s->state_->role == SocketRole::Listener)
      AcceptReady(s);
    else
      ReadReady(s);
  });
  st.reader->setEnabled(!connecting);
  st.writer =
      std::make_unique<ReadinessNotifier>(handle, ReadinessNotifier::Write, [s] { WriteReady(s); });
  st.writer->setEnabled(connecting);
}

void SocketInternals::RetireNotifier(Socket* s, std::unique_ptr<ReadinessNotifier>& n) {
  if (!n) return;
  n->setEnabled(false);
  if (s->state_->depth > 0)
    s->state_->retired.push_back(std::move(n));
  else
    n.reset();
}

void SocketInternals::CloseSilently(Socket* s) {
  auto& st = *s->state_;
  if (s->handle_ == kInvalidSocket) return;
  RetireNotifier(s, st.reader);
  RetireNotifier(s, st.writer);
  OsClose(s->handle_);
  s->handle_ = kInvalidSocket;
  s->connected_ = false;
  ++st.generation;
  st.connecting = false;
  st.read_paused = false;
  st.offer_posted = false;
  st.input.Clear();
  st.input_end = InputEnd::Open;
  st.input_error = 0;
  st.output.Clear();
  st.close_when_flushed = false;
  if (st.flush_deadline) st.flush_deadline->stop();
  ForgetProbe(s);
}

void SocketInternals::CloseAccepted(Socket* s) {
  CloseSilently(s);
  auto& st = *s->state_;
  if (st.server != nullptr) {
    auto& list = st.server->connections_;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
    st.server = nullptr;
  }
  if (!st.orphan) {
    st.orphan = true;
    if (st.depth == 0) ScheduleDelete(s);
  }
}

void SocketInternals::CloseFinal(Socket* s) {
  if (s->state_->role == SocketRole::Accepted)
    CloseAccepted(s);
  else
    CloseSilently(s);
}

void SocketInternals::CloseWithEvent(Socket* s, bool dispatched) {
  auto& st = *s->state_;
  if (s->handle_ == kInvalidSocket) return;
  s->connected_ = false;
  st.connecting = false;
  // Nothing more is read or written: a nested event loop in the handler must not see the end
  // of the stream again and again.
  if (st.reader) st.reader->setEnabled(false);
  if (st.writer) st.writer->setEnabled(false);
  SocketEventScope scope(s);
  if (dispatched) {
    Dispatch([&] { FireDisconnect(s); });
  } else {
    try {
      FireDisconnect(s);
    } catch (...) {
      if (scope.StillOpen()) CloseFinal(s);
      throw;
    }
  }
  if (scope.StillOpen()) CloseFinal(s);
}
