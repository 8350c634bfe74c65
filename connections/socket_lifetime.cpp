// Opening and closing a socket object, the closing queue of closed server connections, and
// the event scope that keeps both safe while handlers run.
#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "connections/socket_state_p.h"
#include "platform/dispatch.h"

namespace {

KeepAlive& KeepAliveTiming() {
  static KeepAlive timing;
  return timing;
}

// Accepted connections that closed, each with the server that accepted it (null once that
// server is gone), until they are deleted. The components live on one thread.
struct ClosingQueue {
  std::vector<std::pair<TCustomWinSocket*, const TServerSocket*>> sockets;
  bool pass_posted = false;         // a deletion pass waits on the event loop
  bool application_hooked = false;  // the application object's end runs one
};

ClosingQueue& Closing() {
  static ClosingQueue queue;
  return queue;
}

// Called as the application object goes: its event loop will not run again, and the pass
// posted to it is dropped unrun.
void DeleteClosedAtApplicationEnd() {
  ClosingQueue& queue = Closing();
  queue.application_hooked = false;  // each hook runs once; a later application hooks again
  queue.pass_posted = false;
  SocketInternals::DeleteClosed(nullptr);
}

// Deletes the queued sockets whose last event has ended: on the event loop's next pass, or at
// once when there is no event loop to come.
void PassDeletes() {
  ClosingQueue& queue = Closing();
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    SocketInternals::DeleteClosed(nullptr);
    return;
  }
  if (!queue.application_hooked) {
    queue.application_hooked = true;
    qAddPostRoutine(DeleteClosedAtApplicationEnd);
  }
  if (queue.pass_posted) return;
  queue.pass_posted = true;
  QMetaObject::invokeMethod(
      app,
      [] {
        Closing().pass_posted = false;
        SocketInternals::DeleteClosed(nullptr);
      },
      Qt::QueuedConnection);
}

}  // namespace

void SetKeepAlive(const KeepAlive& timing) {
  KeepAliveTiming() = timing;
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
  if (st.orphan) PassDeletes();  // its last event has ended: its turn in the closing queue
}

bool SocketEventScope::StillOpen() const {
  return socket_->handle_ != kInvalidSocket && socket_->state_->generation == generation_;
}

bool SocketEventScope::StillConnected() const {
  return StillOpen() && socket_->state_->Connected();
}

SocketInternals::Socket* SocketInternals::NewSocket(SocketRole role) {
  auto* s = new Socket();
  s->state_->role = role;
  return s;
}

void SocketInternals::QueueDelete(Socket* s, const TServerSocket* server) {
  auto& st = *s->state_;
  if (st.orphan) return;
  st.orphan = true;
  Closing().sockets.emplace_back(s, server);
  if (st.depth == 0) PassDeletes();  // else when its last scope ends
}

void SocketInternals::DeleteClosed(const TServerSocket* server) {
  auto& queued = Closing().sockets;
  std::vector<Socket*> due;
  std::size_t kept = 0;
  for (auto& [socket, accepted_by] : queued) {
    const bool chosen = server == nullptr || accepted_by == server;
    if (chosen && socket->state_->depth == 0) {
      due.push_back(socket);
      continue;
    }
    if (server != nullptr && accepted_by == server) accepted_by = nullptr;
    queued[kept++] = {socket, accepted_by};
  }
  queued.resize(kept);
  for (Socket* s : due) delete s;  // closed already: no event runs, nothing joins the queue
}

void SocketInternals::SetPhase(Socket* s, Phase to) {
  [[maybe_unused]] const Phase from = s->state_->phase;
  assert(to == Phase::Closed ||
         (from == Phase::Closed && (to == Phase::Connecting || to == Phase::Open)) ||
         (from == Phase::Connecting && to == Phase::Open) ||
         (from == Phase::Open && to == Phase::Draining) ||
         (to == Phase::Disconnecting &&
          (from == Phase::Connecting || from == Phase::Open || from == Phase::Draining)));
  s->state_->phase = to;
}

void SocketInternals::Open(Socket* s, NativeSocket handle, Phase phase) {
  assert(phase == Phase::Connecting || phase == Phase::Open);
  auto& st = *s->state_;
  assert(s->handle_ == kInvalidSocket);  // its values were set back when it closed
  const bool connecting = phase == Phase::Connecting;
  s->handle_ = handle;
  ++st.generation;
  SetPhase(s, phase);
  st.outcome = {};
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
  ++st.generation;
  SetPhase(s, Phase::Closed);
  st.conn = {};
  if (st.flush_deadline) st.flush_deadline->stop();
  ForgetProbe(s);
}

void SocketInternals::CloseAccepted(Socket* s) {
  CloseSilently(s);
  auto& st = *s->state_;
  TServerSocket* server = st.server;
  if (server != nullptr) {
    auto& list = server->connections_;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
    st.server = nullptr;
  }
  QueueDelete(s, server);
}

void SocketInternals::CloseFinal(Socket* s) {
  if (s->state_->role == SocketRole::Accepted)
    CloseAccepted(s);
  else
    CloseSilently(s);
}

void SocketInternals::NoteClose(Socket* s, CloseReason reason) {
  auto& st = *s->state_;
  if (st.outcome.close_reason == CloseReason::Open) st.outcome.close_reason = reason;
}

void SocketInternals::NoteFailure(Socket* s, int code) {
  auto& st = *s->state_;
  if (st.outcome.close_reason != CloseReason::Open) return;
  if (OsConnectionReset(code))
    st.outcome.close_reason = CloseReason::Reset;
  else if (code == OsTimedOutCode())
    st.outcome.close_reason = CloseReason::TimedOut;
  else
    st.outcome.close_reason = CloseReason::Failed;
  st.outcome.close_error = code;
}

void SocketInternals::CloseWithEvent(Socket* s, bool dispatched) {
  auto& st = *s->state_;
  if (s->handle_ == kInvalidSocket) return;
  SetPhase(s, Phase::Disconnecting);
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
