#pragma once
// The thin seam over the operating system's socket calls, the one both programs use: the
// socket components (connections/) and vorn-terminal. Qt-free; only this header and its
// implementation files know the platform: os_socket_posix.cpp (Linux) and os_socket_win.cpp
// (Winsock), one of them chosen by the build.
//
// Every call that fails leaves its error code for OsLastError() (errno, or Winsock's WSA
// codes); the classification helpers below let the components decide what to do with a code
// without knowing the platform's numbers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#ifdef _WIN32
// Winsock's SOCKET (an unsigned handle the size of a pointer) and INVALID_SOCKET.
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kInvalidSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;
#endif

// A new IPv4 TCP socket, non-blocking and not inherited by child processes; kInvalidSocket
// on failure.
NativeSocket OsCreateTcpSocket();
// Segments leave at once (Nagle off).
bool OsSetNoDelay(NativeSocket s);
// A listener may bind a port that still has connections in TIME_WAIT.
bool OsSetReuseAddress(NativeSocket s);
// TCP keepalive: after idle_s seconds without traffic the system sends a probe every
// interval_s seconds; after `probes` unanswered ones the connection fails (ETIMEDOUT). The
// same deadline (idle + interval x probes) holds for sent data the peer never acknowledges,
// which keepalive alone does not cover (retransmissions would go on for a quarter of an hour).
bool OsSetKeepAlive(NativeSocket s, int idle_s, int interval_s, int probes);
// The largest backlog the system grants a listener (a larger one is silently cut to it).
int OsMaxListenBacklog();
// Raises this process's soft limit of open descriptors to its hard limit; returns the soft
// limit in force afterwards (-1 when it cannot be read). Windows has no such limit (sockets
// are handles, which run out only with memory): there it returns the most handles a process
// may hold.
long OsRaiseDescriptorLimit();
// Binds to all local IPv4 addresses on the port (0: the system picks one).
bool OsBindAny(NativeSocket s, int port);
// Binds to one dotted IPv4 address ("0.0.0.0": all of them) on the port.
bool OsBindIPv4(NativeSocket s, const std::string& address, int port);
bool OsListen(NativeSocket s, int backlog);
// The next pending connection, non-blocking and not inherited; kInvalidSocket when there is
// none (OsWouldBlock) or on failure. The other end's address and port are filled in where
// asked (as the connection arrived: a reset right after does not lose them).
NativeSocket OsAccept(NativeSocket listener, std::string* peer_address = nullptr,
                      int* peer_port = nullptr);

enum class OsConnectResult { Connected, InProgress, Failed };
// Starts a connect to a dotted IPv4 address (notation/dotted_ipv4.h).
OsConnectResult OsConnectIPv4(NativeSocket s, const std::string& address, int port);

// A connected pair of stream sockets, to wake an event loop from another thread (a socketpair
// on Linux; on Windows, which has none, two loopback TCP sockets, Nagle off), both
// non-blocking and not inherited. False when the system refuses.
bool OsSocketPair(NativeSocket& reading, NativeSocket& writing);

// Returns the bytes taken (>= 0) or -1. Never raises SIGPIPE (Windows has none).
long OsSend(NativeSocket s, const void* buf, std::size_t count);
// Returns the bytes read, 0 at the end of the stream, or -1.
long OsRecv(NativeSocket s, void* buf, std::size_t count);
void OsClose(NativeSocket s);
// Closes with an RST instead of an orderly end (what a terminal losing its power might do).
void OsCloseWithReset(NativeSocket s);
// This socket's own end; false when the system can't tell.
bool OsLocalName(NativeSocket s, std::string& address, int& port);
// The other end of a connected socket; false when there is none (not connected yet, or no
// longer: once a reset has arrived the system forgets it).
bool OsPeerName(NativeSocket s, std::string& address, int& port);
// The error pending on the socket (what a non-blocking connect ended with); 0 for none.
int OsPendingError(NativeSocket s);

// The error code of the last failed call on this thread.
int OsLastError();
// The system's text for an error code ("Connection refused"; on Windows FormatMessage's, in
// UTF-8).
std::string OsErrorText(int code);

struct OsPollEvent {
  std::uint64_t key;
  bool readable;  // data, the end of the stream, or an error
  bool writable;  // room to send, a finished connect, or an error
};

// One poller watching many sockets (epoll on Linux), itself a descriptor that turns readable
// when any of them is ready. On Windows, which has no such descriptor, the sockets post a
// message to a thread of the poller's own when something happens on them (WSAAsyncSelect), and
// that thread makes a loopback socket readable, the Descriptor(); Wait then asks only the
// sockets it heard of (and those still ready since the last Wait). Each socket is
// registered under a key that is never reused, so an event still queued for a registration removed
// or replaced since (its descriptor number may already belong to a new socket) is recognised as
// stale: SocketOf gives kInvalidSocket.
class OsPoller {
 public:
  using Key = std::uint64_t;  // 0: not registered

  OsPoller();  // Descriptor() is kInvalidSocket when the system refuses
  ~OsPoller();
  OsPoller(const OsPoller&) = delete;
  OsPoller& operator=(const OsPoller&) = delete;

  NativeSocket Descriptor() const { return poller_; }
  // Watches s in the directions asked under key (0: not yet), which is replaced by a new one
  // when s has to be registered afresh (its descriptor was closed and reused behind our back).
  // No direction unregisters s: errors and hang-ups are reported even then, again and again.
  // False when the system refuses s (a regular file); key is then 0.
  bool Watch(NativeSocket s, Key& key, bool read, bool write);
  // Stops watching s (before it is closed); key becomes 0.
  void Unwatch(NativeSocket s, Key& key);
  // The socket registered under key; kInvalidSocket when the registration is gone.
  NativeSocket SocketOf(Key key) const;
  // Takes up to max ready events, waiting at most timeout (nullopt: until one comes; zero: not
  // at all); returns how many (0 on failure or when a signal cut the wait short).
  int Wait(OsPollEvent* events, int max, std::optional<std::chrono::nanoseconds> timeout);

 private:
  struct Registration {
    NativeSocket socket;
    bool read, write;
  };
  NativeSocket poller_ = kInvalidSocket;
  Key last_key_ = 0;
  std::unordered_map<Key, Registration> registrations_;
  // What the platform needs besides (Windows: the waiting thread); none on Linux.
  struct Platform;
  std::unique_ptr<Platform> platform_;
};

// Classification of error codes.
bool OsWouldBlock(int code);        // nothing to do now, try on the next readiness
bool OsInterrupted(int code);       // a signal interrupted the call; repeat it
bool OsOutOfDescriptors(int code);  // accept failed for lack of descriptors or memory
bool OsConnectionReset(int code);   // the peer reset the connection
int OsNoBufferSpaceCode();          // the code for "no buffer space available"
int OsTimedOutCode();               // the code for "connection timed out"
