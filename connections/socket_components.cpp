// The socket components. Readiness comes from one notifier per direction per socket
// (connections/readiness.h): Read is on while the socket is open (a listener: pending
// connections), Write only while a connect is under way or output waits in the queue.
//
// How errors are reported:
//  - A failure inside a public method called by the program (SetActive, SendBuf) runs the
//    events it gives right there and throws ESocketError to the caller.
//  - A failure that comes with a network notification (a connect that ends in an error, a
//    receive error, a send error while the queue is being flushed) gives the error event and
//    then, unless the handler set the code to 0, "Asynchronous socket error N" is thrown
//    inside the notifier callback, where Dispatch hands it to the exception display. Such a
//    notification leaves a connected socket open: Active stays true, no disconnect event.
//    Error event kinds: a failed connect is eeConnect; a connection reset seen while
//    receiving is eeDisconnect, any other receive error eeReceive; a send error (at once or
//    while flushing the queue) is eeSend.
//  - After a receive error the socket stops reading (it would only report the same dead
//    connection again and again) and drops its output queue; after a flush error the queue
//    is dropped and reading goes on, so the end of the connection is still seen and reported
//    as a disconnection. Either way a later SendBuf fails hard and closes the socket
//    properly, as does Active = false.
//
// Lifetime: handlers may open nested event loops (message boxes), inside which further socket
// events run and a server connection may close. Every socket object counts how many of its
// events are on the stack; a closed server connection leaves the server's list at once but is
// deleted only when that count is back to 0, from the event loop. Notifiers retired while
// their own callback is on the stack are kept, disabled, until then too.
#include "connections/socket_components.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <utility>

#include "connections/readiness.h"
#include "platform/dispatch.h"

namespace {

enum class SocketRole { Client, Listener, Accepted };

constexpr int kListenBacklog = 5;
constexpr int kAcceptRetryMs = 100;
constexpr std::size_t kReceiveChunk = 64u << 10;
// Output handed over in small pieces while the queue is not empty is gathered into chunks of
// about this size.
constexpr std::size_t kOutputChunk = 64u << 10;
// Accept errors that concern one connection only are skipped; this many in a row end the
// round (the next readiness goes on).
constexpr int kMaxAcceptErrorsInARow = 16;

std::string WinSockMessage(int code, const char* api) {
  return "Windows socket error: " + OsErrorText(code) + " (" + std::to_string(code) +
         "), on API '" + api + "'";
}

std::string AsyncMessage(int code) {
  return "Asynchronous socket error " + std::to_string(code);
}

[[noreturn]] void ThrowActive() {
  throw ESocketError("Can't change value while socket is active");
}

void CheckPort(int port) {
  if (port < 0 || port > 65535)
    throw ESocketError("Invalid port " + std::to_string(port) + ": a port is 0 to 65535");
}

}  // namespace

struct TCustomWinSocket::State {
  SocketRole role = SocketRole::Client;
  TClientSocket* client = nullptr;  // Client
  TServerSocket* server = nullptr;  // Listener and Accepted; null once closed by the server

  std::unique_ptr<ReadinessNotifier> reader;
  std::unique_ptr<ReadinessNotifier> writer;
  // Notifiers of a closed socket whose callback may still be on the stack.
  std::vector<std::unique_ptr<ReadinessNotifier>> retired;

  bool connecting = false;
  bool read_paused = false;  // the input buffer is full
  bool read_dead = false;    // a receive error was reported; reading stopped for good

  std::vector<char> input;
  std::size_t input_pos = 0;  // bytes before it were taken

  std::deque<std::vector<char>> output;
  std::size_t output_pos = 0;  // bytes of the front chunk already sent
  std::size_t queued = 0;

  // Changes whenever the socket opens or closes: code that ran a handler compares it to know
  // whether the socket it was working on is still the same one.
  unsigned generation = 0;
  int depth = 0;        // events of this socket on the stack
  bool orphan = false;  // an accepted connection no longer owned by its server
  bool delete_scheduled = false;

  std::size_t Buffered() const { return input.size() - input_pos; }
};

struct SocketInternals {
  using Socket = TCustomWinSocket;

  // Counts an event of the socket on the stack; an orphan is deleted once the count is 0.
  class DepthGuard {
   public:
    explicit DepthGuard(Socket* s) : s_(s) { ++s_->state_->depth; }
    ~DepthGuard() {
      auto& st = *s_->state_;
      if (--st.depth > 0) return;
      st.retired.clear();
      if (st.orphan) ScheduleDelete(s_);
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Socket* s_;
  };

  static Socket* NewSocket(SocketRole role) {
    auto* s = new Socket();
    s->state_->role = role;
    return s;
  }

  static void ScheduleDelete(Socket* s) {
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
            s->state_->delete_scheduled = false;  // the last event to leave schedules it again
        },
        Qt::QueuedConnection);
  }

  static bool StillOpen(const Socket* s, unsigned generation) {
    return s->handle_ != kInvalidSocket && s->state_->generation == generation;
  }

  // --- Opening and closing ---------------------------------------------------------------

  static void Open(Socket* s, NativeSocket handle, bool connecting) {
    auto& st = *s->state_;
    s->handle_ = handle;
    ++st.generation;
    st.connecting = connecting;
    st.read_paused = false;
    st.read_dead = false;
    st.reader = std::make_unique<ReadinessNotifier>(handle, ReadinessNotifier::Read, [s] {
      if (s->state_->role == SocketRole::Listener)
        AcceptReady(s);
      else
        ReadReady(s);
    });
    st.reader->setEnabled(!connecting);
    st.writer = std::make_unique<ReadinessNotifier>(handle, ReadinessNotifier::Write,
                                                    [s] { WriteReady(s); });
    st.writer->setEnabled(connecting);
  }

  static void RetireNotifier(Socket* s, std::unique_ptr<ReadinessNotifier>& n) {
    if (!n) return;
    n->setEnabled(false);
    if (s->state_->depth > 0)
      s->state_->retired.push_back(std::move(n));
    else
      n.reset();
  }

  // Closes the socket without events; buffered input and queued output are dropped.
  static void CloseSilently(Socket* s) {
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
    st.read_dead = false;
    st.input.clear();
    st.input_pos = 0;
    st.output.clear();
    st.output_pos = 0;
    st.queued = 0;
  }

  // An accepted connection closes: it leaves its server's list and is deleted once none of its
  // events is on the stack.
  static void CloseAccepted(Socket* s) {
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

  static void CloseFinal(Socket* s) {
    if (s->state_->role == SocketRole::Accepted)
      CloseAccepted(s);
    else
      CloseSilently(s);
  }

  // --- Events ------------------------------------------------------------------------------

  static void FireRead(Socket* s) {
    auto& st = *s->state_;
    if (st.role == SocketRole::Client) {
      if (auto h = st.client->OnRead) h(st.client, s);
    } else if (st.role == SocketRole::Accepted && st.server != nullptr) {
      if (auto h = st.server->OnClientRead) h(st.server->listener_.get(), s);
    }
  }

  static void FireDisconnect(Socket* s) {
    auto& st = *s->state_;
    if (st.role == SocketRole::Client) {
      if (auto h = st.client->OnDisconnect) h(st.client, s);
    } else if (st.role == SocketRole::Accepted && st.server != nullptr) {
      if (auto h = st.server->OnClientDisconnect) h(st.server->listener_.get(), s);
    }
    // The listener has no disconnect event of its own.
  }

  static void FireError(Socket* s, TErrorEvent event, int& code) {
    auto& st = *s->state_;
    if (st.role == SocketRole::Client) {
      if (auto h = st.client->OnError) h(st.client, s, event, code);
    } else if (st.role == SocketRole::Accepted && st.server != nullptr) {
      if (auto h = st.server->OnClientError) h(st.server->listener_.get(), s, event, code);
    }
  }

  // The error event of a notification, then "Asynchronous socket error" unless the handler
  // cleared the code. Runs inside a notifier callback: the display shows what it throws.
  static void NotificationError(Socket* s, TErrorEvent event, int code) {
    Dispatch([&] {
      FireError(s, event, code);
      if (code != 0) throw ESocketError(AsyncMessage(code));
    });
  }

  // The connection ends: not connected any more (Active false), the disconnect event with the
  // socket still open, then the close. From a notifier callback (dispatched) the handler runs
  // through Dispatch; from a public method its exceptions go to the caller, after the close.
  static void CloseWithEvent(Socket* s, bool dispatched) {
    auto& st = *s->state_;
    if (s->handle_ == kInvalidSocket) return;
    const unsigned generation = st.generation;
    s->connected_ = false;
    st.connecting = false;
    // Nothing more is read or written: a nested event loop in the handler must not see the
    // end of the stream again and again.
    if (st.reader) st.reader->setEnabled(false);
    if (st.writer) st.writer->setEnabled(false);
    DepthGuard guard(s);
    if (dispatched) {
      Dispatch([&] { FireDisconnect(s); });
    } else {
      try {
        FireDisconnect(s);
      } catch (...) {
        if (StillOpen(s, generation)) CloseFinal(s);
        throw;
      }
    }
    if (StillOpen(s, generation)) CloseFinal(s);
  }

  // --- Readiness ---------------------------------------------------------------------------

  static void ReadReady(Socket* s) {
    DepthGuard guard(s);
    Dispatch([&] {
      auto& st = *s->state_;
      if (s->handle_ == kInvalidSocket || !s->connected_ || st.read_dead) return;
      const unsigned generation = st.generation;
      bool received = false;
      bool eof = false;
      int error = 0;
      char chunk[kReceiveChunk];
      for (;;) {
        const std::size_t room = kMaxBufferedInput - st.Buffered();
        if (room == 0) {
          st.read_paused = true;
          st.reader->setEnabled(false);  // on again when a handler takes bytes
          break;
        }
        const long n = OsRecv(s->handle_, chunk, std::min(room, sizeof chunk));
        if (n > 0) {
          AppendInput(st, chunk, static_cast<std::size_t>(n));
          received = true;
          continue;
        }
        if (n == 0) {
          eof = true;
          break;
        }
        const int code = OsLastError();
        if (OsInterrupted(code)) continue;
        if (!OsWouldBlock(code)) error = code;
        break;
      }
      if (eof || error != 0) st.reader->setEnabled(false);
      if (error != 0) {
        // The connection is dead both ways: what waits to leave never will.
        st.read_dead = true;
        DropOutput(s);
      }
      if (received) {
        Dispatch([&] { FireRead(s); });
        if (!StillOpen(s, generation) || !s->connected_) return;
      }
      if (eof) {
        CloseWithEvent(s, true);
      } else if (error != 0) {
        NotificationError(s, OsConnectionReset(error) ? eeDisconnect : eeReceive, error);
      }
    });
  }

  static void AppendInput(TCustomWinSocket::State& st, const char* data, std::size_t n) {
    if (st.input_pos > 0 && st.input_pos * 2 >= st.input.size()) {
      st.input.erase(st.input.begin(), st.input.begin() + static_cast<long>(st.input_pos));
      st.input_pos = 0;
    }
    st.input.insert(st.input.end(), data, data + n);
  }

  static void DropOutput(Socket* s) {
    auto& st = *s->state_;
    st.output.clear();
    st.output_pos = 0;
    st.queued = 0;
    if (st.writer) st.writer->setEnabled(false);
  }

  static void WriteReady(Socket* s) {
    DepthGuard guard(s);
    Dispatch([&] {
      if (s->handle_ == kInvalidSocket) return;
      if (s->state_->connecting)
        FinishConnect(s);
      else
        Flush(s);
    });
  }

  static void FinishConnect(Socket* s) {
    auto& st = *s->state_;
    const int error = OsPendingError(s->handle_);
    st.connecting = false;
    if (error != 0) {
      CloseSilently(s);
      NotificationError(s, eeConnect, error);
      return;
    }
    st.writer->setEnabled(false);
    st.reader->setEnabled(true);
    s->connected_ = true;
    Dispatch([&] {
      if (auto h = st.client->OnConnect) h(st.client, s);
    });
  }

  static void Flush(Socket* s) {
    auto& st = *s->state_;
    while (!st.output.empty()) {
      auto& front = st.output.front();
      const long n = OsSend(s->handle_, front.data() + st.output_pos, front.size() - st.output_pos);
      if (n > 0) {
        st.output_pos += static_cast<std::size_t>(n);
        st.queued -= static_cast<std::size_t>(n);
        if (st.output_pos == front.size()) {
          st.output.pop_front();
          st.output_pos = 0;
        }
        continue;
      }
      const int code = n == 0 ? 0 : OsLastError();
      if (n < 0 && OsInterrupted(code)) continue;
      if (n == 0 || OsWouldBlock(code)) return;  // the notifier stays on
      DropOutput(s);                             // the queued bytes can't leave any more
      NotificationError(s, eeSend, code);
      return;
    }
    st.writer->setEnabled(false);
  }

  static void AcceptReady(Socket* listener) {
    DepthGuard guard(listener);
    Dispatch([&] {
      TServerSocket* server = listener->state_->server;
      int errors_in_a_row = 0;
      while (server != nullptr && listener->handle_ != kInvalidSocket) {
        const unsigned generation = listener->state_->generation;
        const NativeSocket handle = OsAccept(listener->handle_);
        if (handle == kInvalidSocket) {
          const int code = OsLastError();
          if (OsWouldBlock(code)) break;
          if (OsInterrupted(code)) continue;
          if (OsOutOfDescriptors(code)) {
            // Pending connections wait in the backlog; listening resumes a little later
            // instead of failing the same accept at full speed.
            listener->state_->reader->setEnabled(false);
            server->accept_retry_->start();
            break;
          }
          if (++errors_in_a_row >= kMaxAcceptErrorsInARow) break;
          continue;  // that connection was lost before we took it
        }
        errors_in_a_row = 0;
        OsSetNoDelay(handle);
        Socket* connection = NewSocket(SocketRole::Accepted);
        connection->state_->server = server;
        Open(connection, handle, false);
        connection->connected_ = true;
        server->connections_.push_back(connection);
        {
          DepthGuard connection_guard(connection);
          Dispatch([&] {
            if (auto h = server->OnClientConnect) h(listener, connection);
          });
        }
        if (!StillOpen(listener, generation)) break;
      }
    });
  }

  static void ResumeAccepting(TServerSocket* server) {
    Socket* listener = server->listener_.get();
    if (listener->handle_ != kInvalidSocket && listener->state_->reader)
      listener->state_->reader->setEnabled(true);
  }

  // --- Sending -----------------------------------------------------------------------------

  static int SendBuf(Socket* s, const char* data, std::size_t count) {
    auto& st = *s->state_;
    if (st.queued + count > kMaxQueuedOutput) {
      const int code = OsNoBufferSpaceCode();
      throw ESocketError(WinSockMessage(code, "send"));
    }
    std::size_t sent = 0;
    if (st.output.empty()) {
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
      const char* rest = data + sent;
      const std::size_t left = count - sent;
      if (!st.output.empty() && st.output.back().size() < kOutputChunk)
        st.output.back().insert(st.output.back().end(), rest, rest + left);
      else
        st.output.emplace_back(rest, rest + left);
      st.queued += left;
      st.writer->setEnabled(true);
    }
    return static_cast<int>(count);
  }

  // A send the system refused for good: the error event, the close with the disconnect event,
  // then ESocketError unless the error handler set the code to 0. Handlers' exceptions go to
  // the caller, the first one winning.
  static void HardSendError(Socket* s, int error) {
    int code = error;
    std::exception_ptr pending;
    {
      DepthGuard guard(s);
      const unsigned generation = s->state_->generation;
      try {
        FireError(s, eeSend, code);
      } catch (...) {
        pending = std::current_exception();
      }
      if (StillOpen(s, generation)) {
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

  // --- Components --------------------------------------------------------------------------

  static void ClientOpen(TClientSocket* client) {
    Socket* s = client->socket_.get();
    if (s->connected_) return;
    if (client->address_.empty()) {
      CloseSilently(s);
      if (auto h = client->OnDisconnect) h(client, s);
      throw ESocketError("No address specified");
    }
    if (!OsIsDottedIPv4(client->address_)) {
      throw ESocketError("Invalid address '" + client->address_ +
                         "': a dotted IPv4 address is required");
    }
    CloseSilently(s);  // an attempt under way is abandoned
    const NativeSocket handle = OsCreateTcpSocket();
    if (handle == kInvalidSocket) {
      const int code = OsLastError();
      if (auto h = client->OnDisconnect) h(client, s);
      throw ESocketError(WinSockMessage(code, "socket"));
    }
    const char* failed_api = nullptr;
    int code = 0;
    if (!OsSetNoDelay(handle)) {
      failed_api = "setsockopt";
      code = OsLastError();
    } else if (OsConnectIPv4(handle, client->address_, client->port_) == OsConnectResult::Failed) {
      failed_api = "connect";
      code = OsLastError();
    }
    if (failed_api != nullptr) {
      // The new socket closes with the disconnect event, then the failure is thrown.
      s->handle_ = handle;
      ++s->state_->generation;
      CloseWithEvent(s, false);
      throw ESocketError(WinSockMessage(code, failed_api));
    }
    // Connected at once or not, the connect completes on the write readiness: OnConnect always
    // comes from the event loop.
    Open(s, handle, true);
  }

  static void ClientClose(TClientSocket* client) {
    Socket* s = client->socket_.get();
    if (s->connected_)
      CloseWithEvent(s, false);
    else if (s->state_->connecting)
      CloseSilently(s);
  }

  static void ServerOpen(TServerSocket* server) {
    Socket* listener = server->listener_.get();
    if (listener->handle_ != kInvalidSocket) return;
    const NativeSocket handle = OsCreateTcpSocket();
    if (handle == kInvalidSocket) throw ESocketError(WinSockMessage(OsLastError(), "socket"));
    const char* failed_api = nullptr;
    if (!OsSetReuseAddress(handle))
      failed_api = "setsockopt";
    else if (!OsBindAny(handle, server->port_))
      failed_api = "bind";
    else if (!OsListen(handle, kListenBacklog))
      failed_api = "listen";
    if (failed_api != nullptr) {
      const int code = OsLastError();
      OsClose(handle);  // the listener has no disconnect event to give
      throw ESocketError(WinSockMessage(code, failed_api));
    }
    Open(listener, handle, false);
    listener->connected_ = true;
    if (auto h = server->OnListen) h(server, listener);
  }

  // Closes the listener and every connection without events. Connections none of whose
  // events is on the stack are deleted now when `now`, else from the event loop.
  static void ServerClose(TServerSocket* server, bool now) {
    if (server->accept_retry_) server->accept_retry_->stop();
    CloseSilently(server->listener_.get());
    std::vector<Socket*> connections;
    connections.swap(server->connections_);
    for (Socket* c : connections) {
      c->state_->server = nullptr;
      CloseSilently(c);
      c->state_->orphan = true;
      if (c->state_->depth == 0) {
        if (now)
          delete c;
        else
          ScheduleDelete(c);
      }
    }
  }
};

// --- TCustomWinSocket ------------------------------------------------------------------------

TCustomWinSocket::TCustomWinSocket() : state_(std::make_unique<State>()) {}

TCustomWinSocket::~TCustomWinSocket() {
  SocketInternals::CloseSilently(this);
}

bool TCustomWinSocket::Connected() const {
  return connected_;
}

int TCustomWinSocket::ReceiveLength() const {
  if (!connected_) return 0;
  return static_cast<int>(state_->Buffered());
}

int TCustomWinSocket::ReceiveBuf(void* Buf, int Count) {
  if (!connected_ || Buf == nullptr || Count <= 0) return 0;
  auto& st = *state_;
  const std::size_t n = std::min(st.Buffered(), static_cast<std::size_t>(Count));
  if (n == 0) return 0;
  std::memcpy(Buf, st.input.data() + st.input_pos, n);
  st.input_pos += n;
  if (st.input_pos == st.input.size()) {
    st.input.clear();
    st.input_pos = 0;
  }
  if (st.read_paused && !st.read_dead && st.Buffered() < kMaxBufferedInput) {
    st.read_paused = false;
    if (st.reader) st.reader->setEnabled(true);
  }
  return static_cast<int>(n);
}

int TCustomWinSocket::SendBuf(const void* Buf, int Count) {
  if (!connected_ || handle_ == kInvalidSocket || state_->role == SocketRole::Listener ||
      Buf == nullptr || Count <= 0)
    return 0;
  return SocketInternals::SendBuf(this, static_cast<const char*>(Buf),
                                  static_cast<std::size_t>(Count));
}

std::string TCustomWinSocket::LocalAddress() const {
  std::string address;
  int port = -1;
  if (handle_ == kInvalidSocket || !OsLocalName(handle_, address, port)) return "";
  return address;
}

int TCustomWinSocket::LocalPort() const {
  std::string address;
  int port = -1;
  if (handle_ == kInvalidSocket || !OsLocalName(handle_, address, port)) return -1;
  return port;
}

std::size_t TCustomWinSocket::QueuedOutput() const {
  return state_->queued;
}

// --- TClientSocket ---------------------------------------------------------------------------

TClientSocket::TClientSocket() : socket_(SocketInternals::NewSocket(SocketRole::Client)) {
  socket_->state_->client = this;
}

TClientSocket::~TClientSocket() {
  SocketInternals::CloseSilently(socket_.get());
}

void TClientSocket::SetAddress(const std::string& address) {
  if (Active()) ThrowActive();
  address_ = address;
}

void TClientSocket::SetPort(int port) {
  if (Active()) ThrowActive();
  CheckPort(port);
  port_ = port;
}

bool TClientSocket::Active() const {
  return socket_->connected_;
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

// --- TServerSocket ---------------------------------------------------------------------------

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
  SocketInternals::ServerClose(this, true);
}

void TServerSocket::SetPort(int port) {
  if (Active()) ThrowActive();
  CheckPort(port);
  port_ = port;
}

bool TServerSocket::Active() const {
  return listener_->connected_;
}

void TServerSocket::SetActive(bool active) {
  if (active)
    SocketInternals::ServerOpen(this);
  else
    SocketInternals::ServerClose(this, false);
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
