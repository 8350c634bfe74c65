#pragma once
// Private to the socket components: the state behind each socket object, the guard that every
// event of a socket runs under, and the steps the component files share. Readiness comes from
// one notifier per direction per socket (connections/readiness.h): Read is on while the socket
// is open and its input buffer has room (a listener: pending connections), Write only while a
// connect is under way or output waits in the queue.
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connections/byte_queues.h"
#include "connections/readiness.h"
#include "connections/socket_components.h"

enum class SocketRole { Client, Listener, Accepted };

// How the terminal's side of the stream ended, once it has.
enum class InputEnd { Open, EndOfStream, Failed };

// Where a socket is in its life. Every change goes through SocketInternals::SetPhase, which
// asserts that it is one of these:
//   Closed -> Connecting      a client's connect starts
//   Closed -> Open            a listener listens, or a connection is accepted
//   Connecting -> Open        the connect completed
//   Open -> Draining          the terminal's stream ended while output still waits to leave
//   Connecting, Open, Draining -> Disconnecting   the connection ends with the disconnect event
//   any -> Closed             the handle is closed
enum class Phase {
  Closed,         // no handle
  Connecting,     // a client's connect is under way: the write readiness completes it
  Open,           // connected, or listening
  Draining,       // still connected, to close once the queued output has left
  Disconnecting,  // not connected any more; the disconnect event runs, the handle still open
};

// The values of one connection (one handle): set back in one statement when it closes, so the
// next connection of the same socket object starts from nothing.
struct ConnectionValues {
  bool read_paused = false;  // the input buffer is full
  InputBuffer input;
  bool offer_posted = false;  // a read event for bytes already buffered comes on a later pass
  InputEnd input_end = InputEnd::Open;
  int input_error = 0;  // InputEnd::Failed: the receive error
  OutputQueue output;
  // The terminal's end (RemoteAddress), once the system was asked.
  bool remote_known = false;
  std::string remote_address;
  int remote_port = -1;
};

struct TCustomWinSocket::State {
  // What the socket object keeps for its whole life.
  SocketRole role = SocketRole::Client;
  TClientSocket* client = nullptr;  // Client
  TServerSocket* server = nullptr;  // Listener and Accepted; null once closed by the server
  int depth = 0;                    // events of this socket on the stack (SocketEventScope)
  bool orphan = false;              // an accepted connection that closed: in the closing queue
  // Changes whenever the socket opens or closes: code that ran a handler compares it to know
  // whether the socket it was working on is still the same one.
  unsigned generation = 0;
  std::uint64_t taken = 0;  // bytes handlers took, ever: tells whether an event's handler took any
  std::unique_ptr<QTimer> flush_deadline;  // Draining gives up after kHalfCloseFlushTimeout

  // The current handle's.
  Phase phase = Phase::Closed;
  std::unique_ptr<ReadinessNotifier> reader;
  std::unique_ptr<ReadinessNotifier> writer;
  // Notifiers of a closed socket whose callback may still be on the stack.
  std::vector<std::unique_ptr<ReadinessNotifier>> retired;
  ConnectionValues conn;

  bool Connected() const { return phase == Phase::Open || phase == Phase::Draining; }
  // How the last connection ended (the first cause noted wins) and the bytes SendBuf took on
  // it: set back when a connection opens, kept after it closes for whoever asks why.
  struct Outcome {
    CloseReason close_reason = CloseReason::Open;
    int close_error = 0;
    std::uint64_t bytes_sent = 0;
  };
  Outcome outcome;
};

// The lifetime rules of a socket's events, in one place. Every piece of code that runs a
// handler (or anything that may close the socket) holds one of these for the socket:
//  - while any scope of a socket is alive, the socket object is not deleted: an accepted
//    connection that closes leaves its server's list at once and joins the closing queue,
//    whose sockets are deleted once their last scope has ended (from the event loop, or
//    sooner, see QueueDelete); notifiers retired meanwhile are kept until then;
//  - after a handler, StillOpen()/StillConnected() tell whether the socket is still the one
//    the scope began with: a handler may close it, and a client may even reopen it, so
//    nothing may be done to it otherwise.
class SocketEventScope {
 public:
  explicit SocketEventScope(TCustomWinSocket* socket);
  ~SocketEventScope();
  SocketEventScope(const SocketEventScope&) = delete;
  SocketEventScope& operator=(const SocketEventScope&) = delete;

  // Open, and neither closed nor reopened since the scope began.
  bool StillOpen() const;
  // StillOpen, and not disconnected (no disconnect event ran).
  bool StillConnected() const;

 private:
  TCustomWinSocket* socket_;
  unsigned generation_;
};

// The steps of the components, shared by their files:
//   socket_lifetime.cpp  opening, closing, the closing queue, the event scope
//   socket_events.cpp    the events: read delivery, flushing, errors, the end of a stream
//   client_socket.cpp    TClientSocket: connect, close
//   server_socket.cpp    TServerSocket: listen, accept, retry
//   custom_win_socket.cpp  the socket object's own methods (ReceiveBuf, SendBuf, ...)
struct SocketInternals {
  using Socket = TCustomWinSocket;

  // --- socket_lifetime.cpp
  static Socket* NewSocket(SocketRole role);
  // Every connection, made or accepted: segments leave at once (Nagle off), and keepalive
  // notices a terminal that vanished. False when the system refused an option.
  static bool SetConnectionOptions(NativeSocket handle);
  // The closing queue: accepted connections that closed wait in it until none of their events
  // is on the stack, then are deleted, by the first of: the event loop's next pass, the
  // destruction of the server that accepted them (DeleteClosed), the end of the application
  // object (its event loop will not run again, and a deletion still posted would be dropped
  // with it), or, when there is no application object, the end of their last event.
  static void QueueDelete(Socket* s, const TServerSocket* server);
  // Deletes the queued sockets none of whose events is on the stack: all of them, or those
  // the given server accepted (the others of that server forget it).
  static void DeleteClosed(const TServerSocket* server);
  // The one change of phase; asserts that it is one the components make (Phase).
  static void SetPhase(Socket* s, Phase to);
  // Takes the handle, in the phase given (Connecting or Open); reading is on when Open,
  // writing when Connecting (for the connect).
  static void Open(Socket* s, NativeSocket handle, Phase phase);
  static void RetireNotifier(Socket* s, std::unique_ptr<ReadinessNotifier>& n);
  // Closes without events; buffered input and queued output are dropped.
  static void CloseSilently(Socket* s);
  // An accepted connection closes: it leaves its server's list for the closing queue.
  static void CloseAccepted(Socket* s);
  static void CloseFinal(Socket* s);
  // The connection ends: not connected any more (Active false), the disconnect event with the
  // socket still open, then the close. From the event loop (dispatched) the handler runs
  // through Dispatch; from a public method its exceptions go to the caller, after the close.
  static void CloseWithEvent(Socket* s, bool dispatched);
  // Notes why the socket is closing, unless a cause is noted already; a failure's code says
  // which (a reset, a timeout, another error).
  static void NoteClose(Socket* s, CloseReason reason);
  static void NoteFailure(Socket* s, int code);

  // --- socket_events.cpp
  // The handler of the socket's owner for one event: the client's own, or its server's for an
  // accepted connection (Sender: the listener).
  template <class Event, class... Args>
  static void FireOwner(Socket* s, Event TClientSocket::*client_event,
                        Event TServerSocket::*server_event, Args&... args);
  static void FireRead(Socket* s);
  static void FireDisconnect(Socket* s);
  static void FireError(Socket* s, TErrorEvent event, int& code);
  // A connection failed, seen from the event loop: the error event, the close with the
  // disconnect event, then "Asynchronous socket error" to the display unless the handler
  // cleared the code.
  static void FailConnection(Socket* s, TErrorEvent event, int code);
  // A connect that did not complete: the error event and the display, no disconnect event.
  static void FailConnect(Socket* s, int code);
  static void ReadReady(Socket* s);
  // Reads what the system holds for the socket into its input buffer, at most
  // kMaxReadDelivery per readiness (one busy socket must not hold a pass) and never past
  // kMaxBufferedInput. Returns the bytes that arrived; notes the end of the stream or an error.
  static std::size_t ReceiveFromSystem(Socket* s);
  // The terminal's side of the stream is over and every byte it sent that a handler would
  // take has been delivered. A receive error fails the connection; an orderly end closes it
  // once the output queued for the terminal has left (it may have shut down only its sending
  // side and still read), or fails it when that takes longer than kHalfCloseFlushTimeout.
  static void EndInput(Socket* s);
  static void WriteReady(Socket* s);
  // A read event for the bytes already buffered, on a later pass (once per pass at most).
  static void OfferInput(Socket* s);
  static void Flush(Socket* s);
  // A send the system refused for good, from a public method: the error event, the close
  // with the disconnect event, then ESocketError unless the handler cleared the code.
  static void HardSendError(Socket* s, int error);
  static int SendBuf(Socket* s, const char* data, std::size_t count);

  // --- client_socket.cpp
  static void ClientOpen(TClientSocket* client);
  static void ClientClose(TClientSocket* client);
  static void FinishConnect(Socket* s);

  // --- server_socket.cpp
  static void ServerOpen(TServerSocket* server);
  // Closes the listener and every connection without events; the connections go to the
  // closing queue.
  static void ServerClose(TServerSocket* server);
  static void AcceptReady(Socket* listener);
  static void ResumeAccepting(TServerSocket* server);
  // The server's probe connection had its offered read event; `took` whether its handler
  // took bytes (or none wait any more).
  static void ProbeAnswered(TServerSocket* server, Socket* s, bool took);
  static void ForgetProbe(Socket* s);
};

// The errors the components throw, and their messages.
std::string WinSockMessage(int code, const char* api);
std::string AsyncMessage(int code);
[[noreturn]] void ThrowActive();  // a setting changed while the socket is active
void CheckPort(int port);         // throws unless 0-65535
