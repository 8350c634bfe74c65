#pragma once
// The socket components: non-blocking TCP over the operating system's sockets, with readiness
// delivered as events on the Qt event loop. No threads.
//
//   TClientSocket  - one outgoing connection; its Socket() is the connection object.
//   TServerSocket  - a listener on all local addresses; its Socket() is the listener, and
//                    every accepted connection is a socket object of its own.
//
// Every event handler run from the event loop goes through Dispatch (platform/dispatch.h): an
// exception that leaves it is shown by the application's exception display and the event loop
// goes on. Handlers run by a public method (SetActive, SendBuf) let their exceptions go to
// that method's caller.
//
// A connection that fails is closed, whatever failed: a receive error (a reset, a keepalive
// that went unanswered), a send error at once or while queued output is flushed, queued output
// that a half-closed terminal did not take in time. First the error event, then the close with
// the disconnect event (Active is false from then on), then the error is thrown: from a public
// method to its caller ("Windows socket error: ..."), from the event loop to the exception
// display ("Asynchronous socket error N"); either way only if the error handler left the code
// non-zero. Error event kinds: a failed connect is eeConnect; a reset seen while receiving is
// eeDisconnect, any other receive error eeReceive; a send error eeSend. A failed connect closes
// without a disconnect event (the socket never was connected).
//
// Received bytes are handed over in bounded blocks: a read event's ReceiveLength() is at most
// kMaxReadDelivery. When bytes are left after a read handler that took some, the socket gives
// another read event on a later pass of the event loop without waiting for the terminal, in
// turn with every other socket, timer and paint. Bytes left by a handler that took none (it
// failed before reading) wait for new bytes or for OfferPendingInput. When the terminal ends
// its stream, what it sent is still delivered first (as long as handlers take it); its end
// then closes the connection once the queued output has left (a half-closed terminal still
// reads), or fails it after kHalfCloseFlushTimeout.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connections/os_socket.h"
#include "platform/exception.h"
#include "platform/tobject.h"

class QTimer;

class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

class TCustomWinSocket;
using TSocketNotifyEvent = std::function<void(TObject* Sender, TCustomWinSocket* Socket)>;
using TSocketErrorEvent = std::function<void(TObject* Sender, TCustomWinSocket* Socket,
                                             TErrorEvent ErrorEvent, int& ErrorCode)>;

// Bytes handed to SendBuf that the system did not take at once wait in an output queue, at
// most this many; a SendBuf that would overflow it fails with ESocketError and queues nothing.
inline constexpr std::size_t kMaxQueuedOutput = 8u << 20;
// The most one read event offers (ReceiveLength): a handler's work per event stays bounded
// however fast a terminal sends, so the window keeps painting between blocks.
inline constexpr std::size_t kMaxReadDelivery = 1u << 20;
// Received bytes that no handler has taken yet wait in an input buffer; at this many the
// socket stops reading until a handler takes some (TCP then holds the sender back). Room for
// one delivery and one read from the system (each at most kMaxReadDelivery), so a handler
// that keeps up never stalls the stream; small, because it is paid per stuck terminal.
inline constexpr std::size_t kMaxBufferedInput = 2 * kMaxReadDelivery;
// How long the output queued for a terminal that ended its stream may take to leave.
inline constexpr std::chrono::milliseconds kHalfCloseFlushTimeout{5000};

// TCP keepalive, on every connection: after idle_s seconds without traffic the system probes
// every interval_s seconds, and `probes` unanswered probes fail the connection (closed like any
// failed connection). A live terminal's system answers the probes itself, so nothing live is
// dropped; a vanished one is closed about 90 s after it last spoke. Sent bytes that go
// unacknowledged for as long fail it too (keepalive waits while data is in flight), and so
// does a terminal that takes nothing at all for that long while output waits for it.
struct KeepAlive {
  int idle_s = 60;
  int interval_s = 10;
  int probes = 3;
};
// The timing used for connections opened from now on (tests and the soak shorten it).
void SetKeepAlive(const KeepAlive& timing);

// Start-up: raises the process's soft limit of open descriptors to its hard limit, so thousands
// of terminals can connect where the soft limit is the usual 1,024. Returns the limit now in
// force (-1 when it cannot be read).
long RaiseDescriptorLimit();

// Socket objects alive now: the components' own and every accepted connection not yet
// deleted. What a leak would show.
std::size_t LiveSocketObjects();

// What an error event stands for, as text: "Windows socket error: TEXT (CODE), on API 'CALL'",
// with the call the event's kind names (recv for eeReceive and eeDisconnect, send, connect,
// accept). For records of the traffic; the operator's report is the component's own.
std::string ErrorEventText(TErrorEvent event, int code);

// Why a connection closed. Told from the first event of its close (the error event of a
// failure, else the disconnect event) until the socket opens again; Open before.
enum class CloseReason {
  Open,
  EndOfStream,  // the terminal ended its stream (FIN)
  Reset,        // the terminal reset the connection
  TimedOut,     // keepalive went unanswered, or sent bytes unacknowledged as long
  Failed,       // another error; CloseError() has its code
  Local,        // this side closed it: Close(), or the client's SetActive(false)
};

// One socket: a client's connection, the server's listener, or a connection the server
// accepted.
class TCustomWinSocket : public TObject {
 public:
  ~TCustomWinSocket() override;
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  // True while connected (a listener: while it listens).
  bool Connected() const;
  // Bytes received and waiting to be taken with ReceiveBuf, at most kMaxReadDelivery; 0 when
  // not connected.
  int ReceiveLength() const;
  // Takes up to Count waiting bytes into Buf (one copy; more than ReceiveLength() when more
  // waits); returns how many (0 when not connected or nothing waits).
  int ReceiveBuf(void* Buf, int Count);
  // Hands Count bytes to the connection. Returns Count when all were sent or queued; 0 when
  // not connected. Never drops bytes silently: a hard error closes the socket (error event,
  // then disconnect event) and throws ESocketError ("send") unless the error handler set the
  // code to 0 (then it returns 0); a queue overflow throws ESocketError and queues nothing.
  // A listener carries no data: on the server's listener it sends nothing and returns 0.
  int SendBuf(const void* Buf, int Count);
  // This socket's own end: dotted address and port; "" and -1 without an open socket.
  std::string LocalAddress() const;
  int LocalPort() const;
  // The terminal's end of a connection: dotted address and port; "" and -1 for a listener and
  // without a connection. Asked of the system once per connection, while connected, and kept
  // until the socket closes, so the error and disconnect events of a connection the terminal
  // reset (the system forgets the other end then) still tell whose it was if it was asked
  // before (in the connect event, say).
  std::string RemoteAddress() const;
  int RemotePort() const;

  // Closes a connection from this side: the disconnect event, then the close (Active false,
  // CloseReason::Local); its exceptions go to the caller. Nothing when not connected, and
  // nothing for a listener (the server component's SetActive(false) closes that).
  void Close();
  // Why the connection closed (see CloseReason), and the error code of a Failed one.
  CloseReason ClosedBecause() const;
  int CloseError() const;
  // Bytes SendBuf took (sent or queued) since the connection opened.
  std::uint64_t BytesSent() const;

  // All received bytes waiting for a handler (ReceiveLength shows at most kMaxReadDelivery).
  std::size_t BufferedInput() const;
  // Bytes handed to SendBuf that still wait to leave.
  std::size_t QueuedOutput() const;
  // The operating system's handle, or kInvalidSocket.
  NativeSocket SocketHandle() const { return handle_; }

 protected:
  TCustomWinSocket();
  friend class TClientSocket;
  friend class TServerSocket;
  friend struct SocketInternals;
  friend class SocketEventScope;

  NativeSocket handle_ = kInvalidSocket;
  // Notifiers, buffers and bookkeeping (socket_state_p.h).
  struct State;
  std::unique_ptr<State> state_;
};

// The client component. Address is a dotted IPv4 address, never looked up as a name.
class TClientSocket : public TObject {
 public:
  TClientSocket();
  // Closes the connection without events.
  ~TClientSocket() override;

  const std::string& Address() const { return address_; }
  // Throws "Can't change value while socket is active" while Active.
  void SetAddress(const std::string& address);
  int Port() const { return port_; }
  // Throws "Can't change value while socket is active" while Active; a port outside 0-65535
  // throws ESocketError.
  void SetPort(int port);

  // True while the connection is established.
  bool Active() const;
  // true: starts an asynchronous connect to Address:Port (an attempt under way is abandoned
  // first). An empty Address gives the disconnect event, then "No address specified"; an
  // Address that is not dotted IPv4 throws ESocketError and attempts nothing.
  // false: closes the connection (disconnect event) or abandons the attempt under way.
  void SetActive(bool active);
  // The connection object; it lives as long as the component.
  TCustomWinSocket* Socket() const;

  // Received bytes that a read handler left untaken (it failed before reading) are offered
  // again: a read event on a later pass of the event loop. For the program to call when what
  // made the handler fail may have changed; never from inside this call.
  void OfferPendingInput();

  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;
  TSocketNotifyEvent OnRead;
  TSocketErrorEvent OnError;  // unassigned: every error is thrown to the exception display

 private:
  friend struct SocketInternals;
  std::string address_;
  int port_ = 0;
  std::unique_ptr<TCustomWinSocket> socket_;
};

// The server component: listens on all local addresses.
class TServerSocket : public TObject {
 public:
  TServerSocket();
  // Closes the listener and every connection without events, and deletes every connection
  // object it accepted that has closed (unless the connection's own event is running: that
  // one goes once the event has ended).
  ~TServerSocket() override;

  int Port() const { return port_; }
  // Throws "Can't change value while socket is active" while Active; a port outside 0-65535
  // throws ESocketError.
  void SetPort(int port);

  // True while listening.
  bool Active() const;
  // true: listens on Port with the largest backlog the system grants (terminals that all
  // reconnect at once wait in it instead of being turned away) and gives OnListen; a failure
  // throws ESocketError ("bind" or "listen"). false: closes the listener and, without events,
  // its connections.
  void SetActive(bool active);
  // The listener.
  TCustomWinSocket* Socket() const;

  // The connections accepted and still open, oldest first.
  int ActiveConnections() const;
  TCustomWinSocket* Connections(int index) const;

  // Received bytes that read handlers left untaken are offered again, as for the client. The
  // oldest such connection goes first; the others follow only if its handler takes bytes this
  // time, so while the cause persists each call costs one failed event, not one per terminal.
  void OfferPendingInput();

  // OnListen's Sender is the component; the events of the accepted connections have the
  // listener (Socket()) as Sender and the connection as Socket.
  TSocketNotifyEvent OnListen;
  TSocketNotifyEvent OnClientConnect;
  TSocketNotifyEvent OnClientDisconnect;
  TSocketNotifyEvent OnClientRead;
  TSocketErrorEvent OnClientError;

 private:
  friend struct SocketInternals;
  int port_ = 0;
  std::unique_ptr<TCustomWinSocket> listener_;
  std::vector<TCustomWinSocket*> connections_;
  std::unique_ptr<QTimer> accept_retry_;
  TCustomWinSocket* offer_probe_ = nullptr;  // the connection whose offer decides the others'
};
