// The client component: one outgoing connection, opened asynchronously and closed on request.
#include "connections/socket_state_p.h"
#include "notation/dotted_ipv4.h"
#include "platform/dispatch.h"

// Opens in a fixed order: check the address, drop the old attempt, create the socket, start the
// connect. An invalid address throws before an attempt under way is touched, whereas an empty one
// ends that attempt and raises OnDisconnect first.
void SocketInternals::ClientOpen(TClientSocket* client) {
  Socket* s = client->socket_.get();
  if (s->state_->Connected()) return;
  if (client->address_.empty()) {
    CloseSilently(s);
    // Calls a copy of the handler, so a handler that assigns OnDisconnect does not replace the
    // callable that is running.
    if (auto h = client->OnDisconnect) h(client, s);
    throw ESocketError("No address specified");
  }
  if (!IsDottedIPv4(client->address_)) {
    throw ESocketError("Invalid address '" + client->address_ +
                       "': a dotted IPv4 address is required");
  }
  CloseSilently(s);  // an attempt under way is abandoned
  const NativeSocket handle = OsCreateTcpSocket();
  if (handle == kInvalidSocket) {
    // Read before the handler runs, since a failing system call made there would overwrite it.
    const int code = OsLastError();
    if (auto h = client->OnDisconnect) h(client, s);
    throw ESocketError(WinSockMessage(code, "socket"));
  }
  const char* failed_api = nullptr;
  int code = 0;
  if (!SetConnectionOptions(handle)) {
    failed_api = "setsockopt";
    code = OsLastError();
  } else if (OsConnectIPv4(handle, client->address_, client->port_) == OsConnectResult::Failed) {
    failed_api = "connect";
    // Kept for the throw at the end; the code must outlast Open and the disconnect handler in
    // between.
    code = OsLastError();
  }
  // Connected at once or not, the connect completes on the write readiness: OnConnect always
  // comes from the event loop. A failure so far closes the new socket with the disconnect
  // event, then is thrown.
  Open(s, handle, Phase::Connecting);
  if (failed_api != nullptr) {
    CloseWithEvent(s, false);
    throw ESocketError(WinSockMessage(code, failed_api));
  }
}

// A connected socket closes with its reason noted and the event raised, an attempt under way ends
// through CloseSilently, and in any other state nothing happens.
void SocketInternals::ClientClose(TClientSocket* client) {
  Socket* s = client->socket_.get();
  if (s->state_->Connected()) {
    NoteClose(s, CloseReason::Local);
    CloseWithEvent(s, false);
  } else if (s->state_->phase == Phase::Connecting) {
    CloseSilently(s);
  }
}

void SocketInternals::FinishConnect(Socket* s) {
  auto& st = *s->state_;
  // The result has to be fetched while the handle is still open, so it comes before the close
  // below.
  const int error = OsPendingError(s->handle_);
  if (error != 0) {
    CloseSilently(s);
    FailConnect(s, error);
    return;
  }
  // An open socket with nothing to send is nearly always writable, so a writer left enabled would
  // keep firing.
  st.writer->setEnabled(false);
  st.reader->setEnabled(true);
  // Set before the dispatch, so OnConnect runs with the socket already in Phase::Open and may use
  // it.
  SetPhase(s, Phase::Open);
  Dispatch([&] {
    if (auto h = st.client->OnConnect) h(st.client, s);
  });
}

TClientSocket::TClientSocket() : socket_(SocketInternals::NewSocket(SocketRole::Client)) {
  // FinishConnect reaches the component and its OnConnect through this pointer.
  socket_->state_->client = this;
}

TClientSocket::~TClientSocket() {
  SocketInternals::CloseSilently(socket_.get());
}

void TClientSocket::SetAddress(const std::string& address) {
  // Only an established connection blocks the change. An address set while a connect is under way
  // applies from the next ClientOpen.
  if (Active()) ThrowActive();
  address_ = address;
}

void TClientSocket::SetPort(int port) {
  if (Active()) ThrowActive();
  CheckPort(port);
  port_ = port;
}

bool TClientSocket::Active() const {
  return socket_->state_->Connected();
}

void TClientSocket::SetActive(bool active) {
  if (active)
    SocketInternals::ClientOpen(this);
  else
    SocketInternals::ClientClose(this);
}

TCustomWinSocket* TClientSocket::Socket() const {
  return socket_.get();
}

void TClientSocket::OfferPendingInput() {
  // Without waiting bytes there is nothing to offer, and OfferInput is not entered.
  if (!socket_->state_->conn.input.empty()) SocketInternals::OfferInput(socket_.get());
}
