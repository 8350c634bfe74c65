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
#include <cstddef>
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
// Received bytes that no handler has taken yet wait in an input buffer; past this many the
// socket stops reading until a handler takes some (TCP then holds the sender back).
inline constexpr std::size_t kMaxBufferedInput = 16u << 20;

// One socket: a client's connection, the server's listener, or a connection the server
// accepted.
class TCustomWinSocket : public TObject {
 public:
  ~TCustomWinSocket() override;
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  // True while connected (a listener: while it listens).
  bool Connected() const;
  // Bytes received and waiting to be taken with ReceiveBuf; 0 when not connected.
  int ReceiveLength() const;
  // Takes up to Count waiting bytes into Buf; returns how many (0 when not connected or
  // nothing waits).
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

  // Bytes handed to SendBuf that still wait to leave.
  std::size_t QueuedOutput() const;
  // The operating system's handle, or kInvalidSocket.
  NativeSocket SocketHandle() const { return handle_; }

 protected:
  TCustomWinSocket();
  friend class TClientSocket;
  friend class TServerSocket;
  friend struct SocketInternals;

  NativeSocket handle_ = kInvalidSocket;
  bool connected_ = false;
  // Notifiers, buffers and bookkeeping (socket_components.cpp).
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
  // Closes the listener and every connection without events.
  ~TServerSocket() override;

  int Port() const { return port_; }
  // Throws "Can't change value while socket is active" while Active; a port outside 0-65535
  // throws ESocketError.
  void SetPort(int port);

  // True while listening.
  bool Active() const;
  // true: listens on Port (backlog 5) and gives OnListen; a failure throws ESocketError
  // ("bind" or "listen"). false: closes the listener and, without events, its connections.
  void SetActive(bool active);
  // The listener.
  TCustomWinSocket* Socket() const;

  // The connections accepted and still open, oldest first.
  int ActiveConnections() const;
  TCustomWinSocket* Connections(int index) const;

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
};
