// The events of a socket: received bytes delivered in bounded blocks, queued output flushed,
// errors reported and failed connections closed, the end of a terminal's stream.
#include <QObject>
#include <algorithm>
#include <exception>
#include <utility>

#include "connections/socket_state_p.h"
#include "platform/dispatch.h"

namespace {

// One receive call asks for at most this much.
constexpr std::size_t kReceiveChunk = 64u << 10;

using Socket = TCustomWinSocket;

}  // namespace

std::string WinSockMessage(int code, const char* api) {
  return "Windows socket error: " + OsErrorText(code) + " (" + std::to_string(code) +
         "), on API '" + api + "'";
}

std::string AsyncMessage(int code) {
  return "Asynchronous socket error " + std::to_string(code);
}

void ThrowActive() {
  throw ESocketError("Can't change value while socket is active");
}

void CheckPort(int port) {
  if (port < 0 || port > 65535)
    throw ESocketError("Invalid port " + std::to_string(port) + ": a port is 0 to 65535");
}

// --- Firing the handlers ---------------------------------------------------------------------

template <class Event, class... Args>
void SocketInternals::FireOwner(Socket* s, Event TClientSocket::*client_event,
                                Event TServerSocket::*server_event, Args&... args) {
  auto& st = *s->state_;
  if (st.role == SocketRole::Client) {
    if (auto h = st.client->*client_event) h(st.client, s, args...);
  } else if (st.role == SocketRole::Accepted && st.server != nullptr) {
    if (auto h = st.server->*server_event) h(st.server->listener_.get(), s, args...);
  }
  // The listener has no events of its own here.
}

void SocketInternals::FireRead(Socket* s) {
  FireOwner(s, &TClientSocket::OnRead, &TServerSocket::OnClientRead);
}

void SocketInternals::FireDisconnect(Socket* s) {
  FireOwner(s, &TClientSocket::OnDisconnect, &TServerSocket::OnClientDisconnect);
}

void SocketInternals::FireError(Socket* s, TErrorEvent event, int& code) {
  FireOwner(s, &TClientSocket::OnError, &TServerSocket::OnClientError, event, code);
}

// --- Errors ----------------------------------------------------------------------------------

void SocketInternals::FailConnection(Socket* s, TErrorEvent event, int code) {
  NoteFailure(s, code);
  SocketEventScope scope(s);
  std::exception_ptr failure;
  try {
    FireError(s, event, code);
  } catch (...) {
    failure = std::current_exception();
  }
  // The error handler may have closed it already (and a client even opened a new one).
  if (scope.StillOpen()) CloseWithEvent(s, true);
  Dispatch([&] {
    if (failure) std::rethrow_exception(failure);
    if (code != 0) throw ESocketError(AsyncMessage(code));
  });
}

void SocketInternals::FailConnect(Socket* s, int code) {
  SocketEventScope scope(s);
  Dispatch([&] {
    FireError(s, eeConnect, code);
    if (code != 0) throw ESocketError(AsyncMessage(code));
  });
}

void SocketInternals::HardSendError(Socket* s, int error) {
  int code = error;
  std::exception_ptr pending;
  NoteFailure(s, error);
  {
    SocketEventScope scope(s);
    try {
      FireError(s, eeSend, code);
    } catch (...) {
      pending = std::current_exception();
    }
    if (scope.StillOpen()) {
      try {
        CloseWithEvent(s, false);
      } catch (...) {
        if (!pending) pending = std::current_exception();
      }
    }
  }
  // The socket object may be on its way to deletion: only locals from here on.
  if (pending) std::rethrow_exception(pending);
  if (code != 0) throw ESocketError(WinSockMessage(code, "send"));
}

// --- Receiving -------------------------------------------------------------------------------

std::size_t SocketInternals::ReceiveFromSystem(Socket* s) {
  auto& st = *s->state_;
  std::size_t fresh = 0;
  while (fresh < kMaxReadDelivery) {
    const std::size_t room = kMaxBufferedInput - st.conn.input.size();
    if (room == 0) {
      st.conn.read_paused = true;
      st.reader->setEnabled(false);  // on again when a handler takes bytes
      break;
    }
    const std::size_t want = std::min({room, kReceiveChunk, kMaxReadDelivery - fresh});
    const long n = OsRecv(s->handle_, st.conn.input.Reserve(want), want);
    if (n > 0) {
      st.conn.input.Commit(static_cast<std::size_t>(n));
      fresh += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < want) break;  // all there was; readiness tells of more
      continue;
    }
    if (n == 0) {
      st.conn.input_end = InputEnd::EndOfStream;
      break;
    }
    const int code = OsLastError();
    if (OsInterrupted(code)) continue;
    if (!OsWouldBlock(code)) {
      st.conn.input_end = InputEnd::Failed;
      st.conn.input_error = code;
    }
    break;
  }
  if (st.conn.input.empty()) st.conn.input.Clear();  // a reservation nothing arrived into
  if (st.conn.input_end != InputEnd::Open) st.reader->setEnabled(false);
  return fresh;
}

void SocketInternals::OfferInput(Socket* s) {
  auto& st = *s->state_;
  if (st.conn.offer_posted || !st.reader || !st.Connected()) return;
  st.conn.offer_posted = true;
  st.reader->PostReady();
}

void SocketInternals::EndInput(Socket* s) {
  auto& st = *s->state_;
  if (st.conn.input_end == InputEnd::Failed) {
    st.conn.output.Clear();  // dead both ways: what waits to leave never will
    FailConnection(s, OsConnectionReset(st.conn.input_error) ? eeDisconnect : eeReceive,
                   st.conn.input_error);
    return;
  }
  // Output that then cannot leave in time fails the connection, but the terminal ended it.
  NoteClose(s, CloseReason::EndOfStream);
  if (st.conn.output.empty()) {
    CloseWithEvent(s, true);
    return;
  }
  if (st.phase == Phase::Draining) return;
  SetPhase(s, Phase::Draining);
  if (!st.flush_deadline) {
    st.flush_deadline = std::make_unique<QTimer>();
    st.flush_deadline->setSingleShot(true);
    QObject::connect(st.flush_deadline.get(), &QTimer::timeout, st.flush_deadline.get(), [s] {
      SocketEventScope scope(s);
      Dispatch([&] {
        auto& state = *s->state_;
        if (!scope.StillConnected() || state.phase != Phase::Draining) return;
        state.conn.output.Clear();
        SocketInternals::FailConnection(s, eeSend, OsTimedOutCode());
      });
    });
  }
  st.flush_deadline->start(kHalfCloseFlushTimeout);
}

void SocketInternals::ReadReady(Socket* s) {
  SocketEventScope scope(s);
  Dispatch([&] {
    auto& st = *s->state_;
    if (!scope.StillConnected()) return;
    const bool offered = std::exchange(st.conn.offer_posted, false);
    const bool was_open = st.conn.input_end == InputEnd::Open;
    const std::size_t fresh = was_open ? ReceiveFromSystem(s) : 0;
    const bool ended_now = was_open && st.conn.input_end != InputEnd::Open;

    // A read event for new bytes, for bytes offered again, and for what is left at the end.
    bool fired = false;
    bool took = false;
    if (!st.conn.input.empty() && (fresh > 0 || offered || ended_now)) {
      const std::uint64_t taken_before = st.taken;
      Dispatch([&] { FireRead(s); });
      if (!scope.StillConnected()) return;
      fired = true;
      took = st.taken != taken_before;
    }
    if (st.role == SocketRole::Accepted && st.server != nullptr && st.server->offer_probe_ == s &&
        (fired || st.conn.input.empty()))
      ProbeAnswered(st.server, s, took || st.conn.input.empty());

    if (!st.conn.input.empty() && took) {
      OfferInput(s);  // the rest on the next pass, without waiting for the terminal
    } else if (st.conn.input_end != InputEnd::Open && !st.conn.offer_posted) {
      EndInput(s);  // nothing left, or a handler that takes nothing: what is left is dropped
    }
  });
}

// --- Sending ---------------------------------------------------------------------------------

void SocketInternals::WriteReady(Socket* s) {
  SocketEventScope scope(s);
  Dispatch([&] {
    if (s->handle_ == kInvalidSocket) return;
    if (s->state_->phase == Phase::Connecting)
      FinishConnect(s);
    else
      Flush(s);
  });
}

void SocketInternals::Flush(Socket* s) {
  auto& st = *s->state_;
  while (!st.conn.output.empty()) {
    const std::string_view front = st.conn.output.Front();
    const long n = OsSend(s->handle_, front.data(), front.size());
    if (n > 0) {
      st.conn.output.Consume(static_cast<std::size_t>(n));
      continue;
    }
    const int code = n == 0 ? 0 : OsLastError();
    if (n < 0 && OsInterrupted(code)) continue;
    if (n == 0 || OsWouldBlock(code)) return;  // the notifier stays on
    st.conn.output.Clear();                    // the queued bytes can't leave any more
    st.writer->setEnabled(false);
    FailConnection(s, eeSend, code);
    return;
  }
  st.writer->setEnabled(false);
  if (st.phase == Phase::Draining) {
    st.flush_deadline->stop();
    CloseWithEvent(s, true);
  }
}

int SocketInternals::SendBuf(Socket* s, const char* data, std::size_t count) {
  auto& st = *s->state_;
  if (st.conn.output.size() + count > kMaxQueuedOutput)
    throw ESocketError(WinSockMessage(OsNoBufferSpaceCode(), "send"));
  std::size_t sent = 0;
  if (st.conn.output.empty()) {
    while (sent < count) {
      const long n = OsSend(s->handle_, data + sent, count - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;
      const int code = OsLastError();
      if (OsInterrupted(code)) continue;
      if (OsWouldBlock(code)) break;
      HardSendError(s, code);
      return 0;
    }
  }
  if (sent < count) {
    st.conn.output.Append(data + sent, count - sent);
    st.writer->setEnabled(true);
  }
  return static_cast<int>(count);
}
