// The tests' socket calls on Linux.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <iterator>

#include "support/test_sockets.h"

namespace {

bool WaitFor(NativeSocket s, short events, int timeout_ms) {
  pollfd p{s, events, 0};
  // poll returns 0 on a timeout and -1 on failure. It reports hang-ups and errors even when not
  // asked for, so those count as ready too.
  return ::poll(&p, 1, timeout_ms) == 1;
}

int IntOption(NativeSocket s, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  // The -1 makes an unreadable option fail the callers' "> 0" tests, so it reads as off.
  if (::getsockopt(s, level, name, &value, &len) != 0) return -1;
  return value;
}

}  // namespace

bool WaitReadable(NativeSocket s, int timeout_ms) {
  return WaitFor(s, POLLIN, timeout_ms);
}

bool WaitWritable(NativeSocket s, int timeout_ms) {
  return WaitFor(s, POLLOUT, timeout_ms);
}

void ShutdownSending(NativeSocket s) {
  ::shutdown(s, SHUT_WR);
}

bool NoDelay(NativeSocket s) {
  return IntOption(s, IPPROTO_TCP, TCP_NODELAY) > 0;
}

bool KeepAliveOn(NativeSocket s) {
  return IntOption(s, SOL_SOCKET, SO_KEEPALIVE) > 0;
}

KeepAliveTimes KeepAliveOf(NativeSocket s) {
  const int user_timeout_ms = IntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT);
  // Milliseconds become whole seconds: 20500 gives 20. The -1 is kept apart because -1 / 1000
  // would be 0.
  return {IntOption(s, IPPROTO_TCP, TCP_KEEPIDLE), IntOption(s, IPPROTO_TCP, TCP_KEEPINTVL),
          IntOption(s, IPPROTO_TCP, TCP_KEEPCNT),
          user_timeout_ms < 0 ? -1 : user_timeout_ms / 1000};
}

bool KeepAliveTimesReadable(NativeSocket s) {
  (void)s;
  return true;
}

int PendingError(NativeSocket s) {
  // Reading SO_ERROR also clears it, so a second call does not see the same error.
  return IntOption(s, SOL_SOCKET, SO_ERROR);
}

long OpenDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  // The count includes the descriptor the iterator itself holds open on the folder; compare two
  // counts rather than rely on one.
  return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
}
