// The socket seam on POSIX systems (Linux).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>

#include "connections/os_loopback.h"
#include "connections/os_socket.h"
#include "notation/dotted_ipv4.h"

namespace {

bool ParseIPv4(const std::string& address, in_addr& out) {
  const std::optional<std::uint32_t> parsed = ParseDottedIPv4(address);
  if (parsed) out.s_addr = htonl(*parsed);
  return parsed.has_value();
}

// Gives an empty string on failure, which IPv4Name treats as no name at all.
std::string DottedText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) == nullptr ? std::string() : text;
}

bool SetIntOption(NativeSocket s, int level, int name, int value) {
  return setsockopt(s, level, name, &value, sizeof value) == 0;
}

// strerror_r comes in two flavours; these overloads take whichever the C library offers.
[[maybe_unused]] const char* ErrorTextResult(int result, const char* buf) {
  // The POSIX flavour returns a status and writes the text to buf.
  return result == 0 ? buf : nullptr;
}
// The GNU flavour returns the text itself, which may be a static string and not buf, so buf is
// ignored.
[[maybe_unused]] const char* ErrorTextResult(const char* result, const char*) {
  return result;
}

}  // namespace

NativeSocket OsCreateTcpSocket() {
  // The flags are part of the creating call: setting them afterwards would leave a gap in which
  // another thread's fork and exec could inherit the descriptor.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return s < 0 ? kInvalidSocket : s;
}

bool OsSetNoDelay(NativeSocket s) {
  return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool OsSetReuseAddress(NativeSocket s) {
  return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
}

// Stops at the first option that fails, leaving its errno for OsLastError and the earlier options
// set. TCP_USER_TIMEOUT is in milliseconds where the others are in seconds: idle 60, interval 10
// and 3 probes give (60 + 30) * 1000 = 90000.
bool OsSetKeepAlive(NativeSocket s, int idle_s, int interval_s, int probes) {
  return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idle_s) &&
         SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, interval_s) &&
         SetIntOption(s, IPPROTO_TCP, TCP_KEEPCNT, probes) &&
         SetIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, (idle_s + interval_s * probes) * 1000);
}

int OsMaxListenBacklog() {
  // What the system grants is net.core.somaxconn; SOMAXCONN is only the historic default.
  std::ifstream file("/proc/sys/net/core/somaxconn");
  long value = 0;
  // A missing file, unreadable text or a value of zero or less falls through to SOMAXCONN; a value
  // too large for int is cut to INT_MAX.
  if (file >> value && value > 0) return value > INT_MAX ? INT_MAX : static_cast<int>(value);
  return SOMAXCONN;
}

long OsRaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY) {
    // No descriptor limit above the soft one: the system's own ceiling is fs.nr_open.
    std::ifstream file("/proc/sys/fs/nr_open");
    unsigned long nr_open = 0;
    // When nr_open can't be read, 1048576 stands in for it.
    target = file >> nr_open && nr_open > 0 ? static_cast<rlim_t>(nr_open) : 1048576;
  }
  // Only ever raises: a soft limit already at the target or above stays as it is.
  if (limit.rlim_cur < target) {
    rlimit raised = limit;
    raised.rlim_cur = target;
    // limit changes only on success, so a refusal makes the function return the old soft limit,
    // not an error.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<long>(limit.rlim_cur);
}

bool OsBindAny(NativeSocket s, int port) {
  return OsBindIPv4(s, "0.0.0.0", port);
}

bool OsBindIPv4(NativeSocket s, const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (!ParseIPv4(address, addr.sin_addr)) {
    // Parsing makes no system call, so errno is set by hand; otherwise OsLastError would report
    // some older failure.
    errno = EINVAL;
    return false;
  }
  return bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool OsListen(NativeSocket s, int backlog) {
  return listen(s, backlog) == 0;
}

NativeSocket OsListenOnLoopback(int backlog, int& port, OsBlocking blocking) {
  port = 0;
  const NativeSocket s = OsCreateTcpSocket();
  std::string address;
  // Each step needs the one before it. Binding to port 0 lets the system choose, so the real port
  // can be read back only after the bind. The socket starts non-blocking, and the flag is cleared
  // last when a blocking one was asked for.
  if (s == kInvalidSocket || !OsSetReuseAddress(s) || !OsBindIPv4(s, "127.0.0.1", 0) ||
      !OsListen(s, backlog) || !OsLocalName(s, address, port) ||
      (blocking == OsBlocking::Yes && fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0)) {
    // Also reached when no socket was created, which OsClose ignores.
    OsClose(s);
    // OsLocalName may already have filled the port before a later step failed.
    port = 0;
    return kInvalidSocket;
  }
  return s;
}

NativeSocket OsAccept(NativeSocket listener, std::string* peer_address, int* peer_port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int s =
      accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) return kInvalidSocket;
  if (peer_address != nullptr) *peer_address = DottedText(addr.sin_addr);
  if (peer_port != nullptr) *peer_port = ntohs(addr.sin_port);
  return s;
}

OsConnectResult OsConnectIPv4(NativeSocket s, const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (!ParseIPv4(address, addr.sin_addr)) {
    errno = EINVAL;
    return OsConnectResult::Failed;
  }
  int r;
  do {
    r = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return OsConnectResult::Connected;
  // EINPROGRESS is the usual answer for a non-blocking socket. The outcome shows later as write
  // readiness, and OsPendingError then tells whether it succeeded.
  return errno == EINPROGRESS ? OsConnectResult::InProgress : OsConnectResult::Failed;
}

bool OsSocketPair(NativeSocket& reading, NativeSocket& writing) {
  int pair[2];
  // On failure neither reference is written. Both ends could carry data either way; only the names
  // give them a direction.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
  reading = pair[0];
  writing = pair[1];
  return true;
}

long OsSend(NativeSocket s, const void* buf, std::size_t count) {
  // With MSG_NOSIGNAL a send to a closed peer fails with EPIPE instead of raising SIGPIPE, whose
  // default action ends the process.
  return static_cast<long>(send(s, buf, count, MSG_NOSIGNAL));
}

long OsRecv(NativeSocket s, void* buf, std::size_t count) {
  return static_cast<long>(recv(s, buf, count, 0));
}

void OsClose(NativeSocket s) {
  if (s != kInvalidSocket) close(s);  // never repeated on EINTR: the descriptor is gone anyway
}

void OsCloseWithReset(NativeSocket s) {
  if (s == kInvalidSocket) return;
  // Linger switched on with a time of zero makes close drop unsent data and reset the connection.
  const linger hard{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(s);
}

namespace {

// getsockname or getpeername, as a dotted address and a port.
template <class NameCall>
bool IPv4Name(NameCall name_call, NativeSocket s, std::string& address, int& port) {
  // The caller passes the system function itself, since getsockname and getpeername share one
  // signature. The port is written only on success.
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // The family is checked because a socket of another kind, such as one end of OsSocketPair, would
  // fill the structure with something that is not an IPv4 address.
  if (name_call(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
    return false;
  address = DottedText(addr.sin_addr);
  if (address.empty()) return false;
  port = ntohs(addr.sin_port);
  return true;
}

}  // namespace

bool OsLocalName(NativeSocket s, std::string& address, int& port) {
  return IPv4Name(getsockname, s, address, port);
}

bool OsPeerName(NativeSocket s, std::string& address, int& port) {
  return IPv4Name(getpeername, s, address, port);
}

int OsPendingError(NativeSocket s) {
  // Reading SO_ERROR also clears it, so a second call would give 0; callers have to keep the first
  // result. If the query itself fails, its own errno is returned, so that failure is not mistaken
  // for success.
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

int OsLastError() {
  return errno;
}

std::string OsErrorText(int code) {
  char buf[256] = {};
  const char* text = ErrorTextResult(strerror_r(code, buf, sizeof buf), buf);
  // Both a failed lookup and an empty text end here, so the caller gets a readable message with
  // the number in it.
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

bool OsWouldBlock(int code) {
  // POSIX lets the two codes differ, though on Linux they are the same number.
  return code == EAGAIN || code == EWOULDBLOCK;
}

bool OsInterrupted(int code) {
  return code == EINTR;
}

bool OsOutOfDescriptors(int code) {
  // EMFILE is the process's own limit and ENFILE the whole system's; the other two mean that the
  // kernel lacks memory or buffers.
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

bool OsConnectionReset(int code) {
  return code == ECONNRESET;
}

int OsNoBufferSpaceCode() {
  return ENOBUFS;
}

int OsTimedOutCode() {
  return ETIMEDOUT;
}

struct OsPoller::Platform {};  // epoll is one descriptor: nothing more

OsPoller::OsPoller() {
  const int p = epoll_create1(EPOLL_CLOEXEC);
  // A refusal is kept as kInvalidSocket, which the destructor can pass to OsClose without effect.
  poller_ = p < 0 ? kInvalidSocket : p;
}

OsPoller::~OsPoller() {
  OsClose(poller_);
}

namespace {

bool PollerControl(NativeSocket poller, int how, NativeSocket s, bool read, bool write,
                   std::uint64_t key) {
  epoll_event ev{};
  // EPOLLET is not set, so readiness is level-triggered: a socket that still has unread bytes is
  // reported again by the next Wait.
  ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
  ev.data.u64 = key;
  return epoll_ctl(poller, how, s, &ev) == 0;
}

}  // namespace

// Adds, changes or removes a registration depending on key and the directions. The caller keeps
// key between calls and must pass the one that belongs to s; a nonzero key this poller does not
// hold makes at() throw.
bool OsPoller::Watch(NativeSocket s, Key& key, bool read, bool write) {
  if (!read && !write) {
    Unwatch(s, key);
    return true;
  }
  if (key != 0) {
    Registration& r = registrations_.at(key);
    // Unchanged directions cost no system call, so callers may repeat a request freely.
    if (r.read == read && r.write == write) return true;
    if (PollerControl(poller_, EPOLL_CTL_MOD, s, read, write, key)) {
      r.read = read;
      r.write = write;
      return true;
    }
    registrations_.erase(key);  // closed and reopened behind our back: register afresh
  }
  // Keys count up from 1, leaving 0 for unregistered, and a number is used up even if the
  // registration fails.
  key = ++last_key_;
  // EEXIST: this descriptor number is still registered from a socket closed without Unwatch
  // while another descriptor kept it open; take the registration over.
  if (!PollerControl(poller_, EPOLL_CTL_ADD, s, read, write, key) &&
      !(errno == EEXIST && PollerControl(poller_, EPOLL_CTL_MOD, s, read, write, key))) {
    key = 0;
    return false;
  }
  // Recorded only once epoll has accepted the socket, so the map holds no key for a refused one.
  registrations_[key] = {s, read, write};
  return true;
}

void OsPoller::Unwatch(NativeSocket s, Key& key) {
  if (key == 0) return;
  // The result is ignored, because the descriptor may already have left epoll. The registration
  // goes either way, and from then on SocketOf no longer knows the key.
  epoll_ctl(poller_, EPOLL_CTL_DEL, s, nullptr);
  registrations_.erase(key);
  key = 0;
}

NativeSocket OsPoller::SocketOf(Key key) const {
  const auto it = registrations_.find(key);
  return it == registrations_.end() ? kInvalidSocket : it->second.socket;
}

int OsPoller::Wait(OsPollEvent* events, int max, std::optional<std::chrono::nanoseconds> timeout) {
  // At most 256 events are taken per call, whatever max says; the rest stay ready for the next
  // Wait.
  epoll_event ready[256];
  timespec limit{};
  if (timeout) {
    // A deadline already past gives a negative duration, which the kernel would reject, so it
    // becomes zero and the call only polls. 1.5 seconds splits into tv_sec 1 and tv_nsec
    // 500000000.
    const auto left = std::max(std::chrono::nanoseconds(0), *timeout);
    limit.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  }
  // epoll_pwait2 for timers to the nanosecond (epoll_wait rounds to milliseconds).
  const int n =
      epoll_pwait2(poller_, ready, max < 256 ? max : 256, timeout ? &limit : nullptr, nullptr);
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = ready[i].events;
    // The key is copied out: epoll_event is packed on x86-64.
    const std::uint64_t key = ready[i].data.u64;
    // A hang-up or an error counts as both readable and writable, so whichever direction the owner
    // watches, it wakes and finds the error in its next call.
    events[i] = {key, (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
                 (e & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0};
  }
  return n < 0 ? 0 : n;
}
