// The socket object's own methods: what a handler calls on the connection it was given.
#include <algorithm>
#include <cassert>

#include "connections/socket_state_p.h"

namespace {

// A plain counter without a lock, so socket objects have to be created and destroyed on one
// thread.
std::size_t live_sockets = 0;

}  // namespace

std::size_t LiveSocketObjects() {
  return live_sockets;
}

TCustomWinSocket::TCustomWinSocket() : state_(std::make_unique<State>()) {
  ++live_sockets;
}

TCustomWinSocket::~TCustomWinSocket() {
  assert(state_->depth == 0);  // no event of this socket may be on the stack
  // Closing comes while state_ still exists; members are destroyed only after this body.
  SocketInternals::CloseSilently(this);
  --live_sockets;
}

bool TCustomWinSocket::Connected() const {
  return state_->Connected();
}

// Tells at most kMaxReadDelivery bytes even when more wait, so a handler may have to ask again
// after reading. BufferedInput gives the full amount.
int TCustomWinSocket::ReceiveLength() const {
  if (!Connected()) return 0;
  return static_cast<int>(std::min(state_->conn.input.size(), kMaxReadDelivery));
}

int TCustomWinSocket::ReceiveBuf(void* Buf, int Count) {
  if (!Connected() || Buf == nullptr || Count <= 0) return 0;
  auto& st = *state_;
  const std::size_t n = st.conn.input.Take(Buf, static_cast<std::size_t>(Count));
  st.taken += n;
  // Taking even one byte lifts a pause on reading, because the buffer has room again. Once the
  // input has ended the reader stays off, as no further bytes can come.
  if (n > 0 && st.conn.read_paused && st.conn.input_end == InputEnd::Open) {
    st.conn.read_paused = false;
    if (st.reader) st.reader->setEnabled(true);
  }
  return static_cast<int>(n);
}

int TCustomWinSocket::SendBuf(const void* Buf, int Count) {
  if (!Connected() || handle_ == kInvalidSocket || state_->role == SocketRole::Listener ||
      Buf == nullptr || Count <= 0)
    return 0;
  // The count may be smaller than asked; only what was taken is added to bytes_sent.
  const int taken = SocketInternals::SendBuf(this, static_cast<const char*>(Buf),
                                             static_cast<std::size_t>(Count));
  if (taken > 0)
    state_->outcome.bytes_sent += static_cast<std::uint64_t>(taken);  // closed: 0, untouched
  return taken;
}

void TCustomWinSocket::Close() {
  if (!state_->Connected() || state_->role == SocketRole::Listener) return;
  // The reason is noted before the close, so it is settled by the time the disconnect event runs.
  SocketInternals::NoteClose(this, CloseReason::Local);
  SocketInternals::CloseWithEvent(this, false);
}

CloseReason TCustomWinSocket::ClosedBecause() const {
  return state_->outcome.close_reason;
}

int TCustomWinSocket::CloseError() const {
  return state_->outcome.close_error;
}

std::uint64_t TCustomWinSocket::BytesSent() const {
  return state_->outcome.bytes_sent;
}

std::string TCustomWinSocket::LocalAddress() const {
  std::string address;
  int port = -1;
  // A failed lookup and a closed handle look the same to the caller: an empty address here, -1
  // from LocalPort.
  if (handle_ == kInvalidSocket || !OsLocalName(handle_, address, port)) return "";
  return address;
}

int TCustomWinSocket::LocalPort() const {
  std::string address;
  int port = -1;
  if (handle_ == kInvalidSocket || !OsLocalName(handle_, address, port)) return -1;
  return port;
}

// Asks the system once and answers from the cache afterwards, so the peer's name survives a reset
// for as long as the handle is open. The method is const yet fills the cache, since it writes
// through state_.
std::string TCustomWinSocket::RemoteAddress() const {
  auto& st = *state_;
  if (handle_ == kInvalidSocket || st.role == SocketRole::Listener) return "";
  if (st.conn.remote_known) return st.conn.remote_address;
  // A connect under way may have completed in the system already: the terminal's end is
  // told from the connect event on, as everything else of the connection.
  if (!Connected()) return "";
  std::string address;
  int port = -1;
  // A failure is not cached, so the next call asks again.
  if (!OsPeerName(handle_, address, port)) return "";
  st.conn.remote_address = std::move(address);
  st.conn.remote_port = port;
  st.conn.remote_known = true;
  return st.conn.remote_address;
}

int TCustomWinSocket::RemotePort() const {
  // RemoteAddress runs first because it fills remote_port along with the address; the port is read
  // only when that succeeded.
  return RemoteAddress().empty() ? -1 : state_->conn.remote_port;
}

// Picks the name of the socket call that an event's error is reported under. A disconnect is
// reported as recv, and events tied to no single call get the AsyncMessage text.
std::string ErrorEventText(TErrorEvent event, int code) {
  switch (event) {
    case eeSend:
      return WinSockMessage(code, "send");
    case eeReceive:
    case eeDisconnect:
      return WinSockMessage(code, "recv");
    case eeConnect:
      return WinSockMessage(code, "connect");
    case eeAccept:
      return WinSockMessage(code, "accept");
    // Listed rather than left to a default, so the compiler can warn when an enumerator is added
    // without a case.
    case eeGeneral:
    case eeLookup:
      break;
  }
  return AsyncMessage(code);
}

std::size_t TCustomWinSocket::BufferedInput() const {
  // Counts bytes whether or not the socket is connected, unlike ReceiveLength, which tells 0 after
  // a close.
  return state_->conn.input.size();
}

std::size_t TCustomWinSocket::QueuedOutput() const {
  return state_->conn.output.size();
}
