// The tests' socket calls on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>

#include "connections/winsock_options.h"
#include "support/test_sockets.h"

namespace {

bool WaitFor(NativeSocket s, short events, int timeout_ms) {
  WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
  // WSAPoll returns the number of ready sockets, 0 on a timeout and SOCKET_ERROR on failure, so
  // only 1 means ready.
  return WSAPoll(&p, 1, timeout_ms) == 1;
}

int IntOption(NativeSocket s, int level, int name) {
  // Must start at zero: if one byte of value 1 is written back, the int reads 1. Starting from -1
  // it would read -255, and an option that is on would look off.
  int value = 0;
  int len = sizeof value;
  const int result =
      ::getsockopt(static_cast<SOCKET>(s), level, name, reinterpret_cast<char*>(&value), &len);
  return result == 0 ? value : -1;
}

}  // namespace

bool WaitReadable(NativeSocket s, int timeout_ms) {
  return WaitFor(s, POLLRDNORM, timeout_ms);
}

bool WaitWritable(NativeSocket s, int timeout_ms) {
  return WaitFor(s, POLLWRNORM, timeout_ms);
}

void ShutdownSending(NativeSocket s) {
  ::shutdown(static_cast<SOCKET>(s), SD_SEND);
}

bool NoDelay(NativeSocket s) {
  // Winsock may write a BOOL option back as one byte: the rest stays as it was (zero).
  return IntOption(s, IPPROTO_TCP, TCP_NODELAY) > 0;
}

bool KeepAliveOn(NativeSocket s) {
  return IntOption(s, SOL_SOCKET, SO_KEEPALIVE) > 0;
}

KeepAliveTimes KeepAliveOf(NativeSocket s) {
  // TCP_MAXRT is already in seconds, so nothing is converted here.
  return {IntOption(s, IPPROTO_TCP, TCP_KEEPALIVE), IntOption(s, IPPROTO_TCP, TCP_KEEPINTVL),
          IntOption(s, IPPROTO_TCP, TCP_KEEPCNT), IntOption(s, IPPROTO_TCP, TCP_MAXRT)};
}

bool KeepAliveTimesReadable(NativeSocket s) {
  int value = 0;
  int len = sizeof value;
  // Only WSAENOPROTOOPT means the system lacks the option; another failure still gives true. The
  // error code is looked at only after getsockopt has failed.
  return ::getsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_KEEPALIVE,
                      reinterpret_cast<char*>(&value), &len) == 0 ||
         WSAGetLastError() != WSAENOPROTOOPT;
}

int PendingError(NativeSocket s) {
  // The read also resets the socket's pending error, so keep the value if it is needed twice.
  return IntOption(s, SOL_SOCKET, SO_ERROR);
}

long OpenDescriptors() {
  DWORD count = 0;
  // Counts handles of every kind, not just sockets, so only the difference between two calls says
  // something about a test.
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<long>(count) : -1;
}
