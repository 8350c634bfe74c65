#pragma once
// What the tests ask of a socket beyond the console's own seam (connections/os_socket.h): waiting
// for readiness with a timeout, ending the sending side, reading options back, and the process's
// open descriptors. One file per platform: test_sockets_posix.cpp, test_sockets_win.cpp.
#ifndef _WIN32
#include <cerrno>
#endif

#include "connections/os_socket.h"

// True once s is readable (data, the end of the stream, a reset) within the time.
bool WaitReadable(NativeSocket s, int timeout_ms);
// True once s is writable (room to send, a finished connect, an error) within the time.
bool WaitWritable(NativeSocket s, int timeout_ms);
// Ends this side's stream (FIN); reading goes on.
void ShutdownSending(NativeSocket s);
// Nagle is off: segments leave at once.
bool NoDelay(NativeSocket s);
// SO_KEEPALIVE is on.
bool KeepAliveOn(NativeSocket s);
// The keepalive the system runs for s: seconds of silence before the first probe, seconds
// between probes, probes, and the seconds after which unacknowledged data is given up on; -1
// where the system does not tell.
struct KeepAliveTimes {
  int idle_s = -1, interval_s = -1, probes = -1, give_up_s = -1;
};
KeepAliveTimes KeepAliveOf(NativeSocket s);
// Whether the system can tell those times at all. Wine 8 has no TCP_KEEPALIVE, TCP_KEEPINTVL,
// TCP_KEEPCNT or TCP_MAXRT (WSAENOPROTOOPT, to set as to read): the console sets the keepalive
// through SIO_KEEPALIVE_VALS there, which nothing reads back.
bool KeepAliveTimesReadable(NativeSocket s);
// The error pending on s (SO_ERROR), -1 when it cannot be read.
int PendingError(NativeSocket s);
// The process's open descriptors (Linux) or handles (Windows, where sockets are handles too).
long OpenDescriptors();

// The system's error codes the tests expect by name: errno's on Linux, Winsock's on Windows.
#ifdef _WIN32
inline constexpr int kResetCode = 10054;           // WSAECONNRESET
inline constexpr int kRefusedCode = 10061;         // WSAECONNREFUSED
inline constexpr int kTimedOutCode = 10060;        // WSAETIMEDOUT
inline constexpr int kNoBufferSpaceCode = 10055;   // WSAENOBUFS
inline constexpr int kAddressInUseCode = 10048;    // WSAEADDRINUSE
inline constexpr int kNetUnreachableCode = 10051;  // WSAENETUNREACH
inline constexpr int kAbortedCode = 10053;         // WSAECONNABORTED
#else
inline constexpr int kResetCode = ECONNRESET;
inline constexpr int kRefusedCode = ECONNREFUSED;
inline constexpr int kTimedOutCode = ETIMEDOUT;
inline constexpr int kNoBufferSpaceCode = ENOBUFS;
inline constexpr int kAddressInUseCode = EADDRINUSE;
inline constexpr int kNetUnreachableCode = ENETUNREACH;
inline constexpr int kAbortedCode = EPIPE;  // sending on a link the other end closed
#endif
