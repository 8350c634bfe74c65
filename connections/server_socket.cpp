// The server component: a listener on all local addresses that accepts every terminal into a
// connection of its own, and pauses accepting for a moment when descriptors run out.
#include <QTimer>

#include "connections/socket_state_p.h"
#include "platform/dispatch.h"

namespace {

constexpr int kAcceptRetryMs = 100;
// Accepts per readiness: terminals that all connect at once are taken in rounds, in turn with
// the other sockets, instead of in one pass that keeps the window from painting.
constexpr int kAcceptsPerReadiness = 64;
// Accept errors that concern one connection only are skipped; this many in a row end the
// round (the next readiness goes on).
constexpr int kMaxAcceptErrorsInARow = 16;

}  // namespace

long RaiseDescriptorLimit() {
  return OsRaiseDescriptorLimit();
}

void SocketInternals::ServerOpen(TServerSocket* server) {
  Socket* listener = server->listener_.get();
  if (listener->handle_ != kInvalidSocket) return;
  const NativeSocket handle = OsCreateTcpSocket();
  if (handle == kInvalidSocket) throw ESocketError(WinSockMessage(OsLastError(), "socket"));
  const char* failed_api = nullptr;
  if (!OsSetReuseAddress(handle))
    failed_api = "setsockopt";
  else if (!OsBindAny(handle, server->port_))
    failed_api = "bind";
  else if (!OsListen(handle, OsMaxListenBacklog()))
    failed_api = "listen";
  if (failed_api != nullptr) {
    const int code = OsLastError();
    OsClose(handle);  // the listener has no disconnect event to give
    throw ESocketError(WinSockMessage(code, failed_api));
  }
  Open(listener, handle, Phase::Open);
  if (auto h = server->OnListen) h(server, listener);
}

void SocketInternals::ServerClose(TServerSocket* server) {
  if (server->accept_retry_) server->accept_retry_->stop();
  server->offer_probe_ = nullptr;
  CloseSilently(server->listener_.get());
  std::vector<Socket*> connections;
  connections.swap(server->connections_);
  for (Socket* c : connections) {
    c->state_->server = nullptr;
    CloseSilently(c);
    QueueDelete(c, server);
  }
}

void SocketInternals::AcceptReady(Socket* listener) {
  SocketEventScope listener_scope(listener);
  Dispatch([&] {
    TServerSocket* server = listener->state_->server;
    int errors_in_a_row = 0;
    for (int accepted = 0;
         accepted < kAcceptsPerReadiness && server != nullptr && listener_scope.StillOpen();) {
      const NativeSocket handle = OsAccept(listener->handle_);
      if (handle == kInvalidSocket) {
        const int code = OsLastError();
        if (OsWouldBlock(code)) break;
        if (OsInterrupted(code)) continue;
        if (OsOutOfDescriptors(code)) {
          // Pending connections wait in the backlog; accepting resumes a little later instead
          // of failing the same accept at full speed.
          listener->state_->reader->setEnabled(false);
          server->accept_retry_->start();
          break;
        }
        if (++errors_in_a_row >= kMaxAcceptErrorsInARow) break;
        continue;  // that connection was lost before we took it
      }
      ++accepted;
      errors_in_a_row = 0;
      SetConnectionOptions(handle);  // a refused option costs the option, not the terminal
      Socket* connection = NewSocket(SocketRole::Accepted);
      connection->state_->server = server;
      Open(connection, handle, Phase::Open);
      server->connections_.push_back(connection);
      SocketEventScope connection_scope(connection);
      Dispatch([&] {
        if (auto h = server->OnClientConnect) h(listener, connection);
      });
    }
  });
}

void SocketInternals::ResumeAccepting(TServerSocket* server) {
  Socket* listener = server->listener_.get();
  if (listener->handle_ != kInvalidSocket && listener->state_->reader)
    listener->state_->reader->setEnabled(true);
}

void SocketInternals::ProbeAnswered(TServerSocket* server, Socket* s, bool took) {
  if (server->offer_probe_ != s) return;
  server->offer_probe_ = nullptr;
  if (!took) return;  // still failing: the others would fail the same way
  for (Socket* c : server->connections_)
    if (c != s && !c->state_->conn.input.empty()) OfferInput(c);
}

void SocketInternals::ForgetProbe(Socket* s) {
  TServerSocket* server = s->state_->server;
  if (s->state_->role == SocketRole::Accepted && server != nullptr && server->offer_probe_ == s)
    server->offer_probe_ = nullptr;
}

TServerSocket::TServerSocket()
    : listener_(SocketInternals::NewSocket(SocketRole::Listener)),
      accept_retry_(std::make_unique<QTimer>()) {
  listener_->state_->server = this;
  accept_retry_->setSingleShot(true);
  accept_retry_->setInterval(kAcceptRetryMs);
  QObject::connect(accept_retry_.get(), &QTimer::timeout, accept_retry_.get(),
                   [this] { SocketInternals::ResumeAccepting(this); });
}

TServerSocket::~TServerSocket() {
  SocketInternals::ServerClose(this);
  // Its connections that closed, now or earlier, are deleted with it, not left to a pass of
  // the event loop that may never come (the program's end).
  SocketInternals::DeleteClosed(this);
}

void TServerSocket::SetPort(int port) {
  if (Active()) ThrowActive();
  CheckPort(port);
  port_ = port;
}

bool TServerSocket::Active() const {
  return listener_->state_->Connected();
}

void TServerSocket::SetActive(bool active) {
  if (active)
    SocketInternals::ServerOpen(this);
  else
    SocketInternals::ServerClose(this);
}

TCustomWinSocket* TServerSocket::Socket() const {
  return listener_.get();
}

int TServerSocket::ActiveConnections() const {
  return static_cast<int>(connections_.size());
}

TCustomWinSocket* TServerSocket::Connections(int index) const {
  if (index < 0 || index >= ActiveConnections()) return nullptr;
  return connections_[static_cast<std::size_t>(index)];
}

void TServerSocket::OfferPendingInput() {
  if (offer_probe_ != nullptr) return;  // its outcome decides for the others
  for (TCustomWinSocket* c : connections_) {
    if (c->state_->Connected() && !c->state_->conn.input.empty()) {
      offer_probe_ = c;
      SocketInternals::OfferInput(c);
      return;
    }
  }
}
