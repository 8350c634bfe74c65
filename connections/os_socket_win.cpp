// The socket seam on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"
#include "connections/os_socket.h"

// The TCP options of Windows 10 (1709) that older SDK headers lack.
#ifndef TCP_KEEPALIVE
#define TCP_KEEPALIVE 3  // seconds without traffic before the first probe
#endif
#ifndef TCP_MAXRT
#define TCP_MAXRT 5  // seconds of retransmission before the connection fails
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

namespace {

// Winsock is started once for the process, before the first socket; never cleaned up (sockets
// may be closed by destructors of statics).
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Handle(NativeSocket s) {
  return static_cast<SOCKET>(s);
}

bool ParseIPv4(const std::string& address, in_addr& out) {
  if (address.empty() || address.find('\0') != std::string::npos) return false;
  return inet_pton(AF_INET, address.c_str(), &out) == 1;
}

std::string DottedText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) == nullptr ? std::string() : text;
}

bool SetIntOption(NativeSocket s, int level, int name, int value) {
  // Winsock's options take a DWORD or a BOOL, both an int's size.
  return setsockopt(Handle(s), level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

bool SetBlocking(NativeSocket s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(Handle(s), FIONBIO, &non_blocking) == 0;
}

// Makes s non-blocking, or closes it keeping the error that failed (for the caller to report).
bool NonBlockingOrClosed(SOCKET s) {
  if (SetBlocking(static_cast<NativeSocket>(s), false)) return true;
  const int error = WSAGetLastError();
  closesocket(s);
  WSASetLastError(error);
  return false;
}

// Not inherited by child processes (what SOCK_CLOEXEC does on Linux).
void NotInherited(NativeSocket s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(Handle(s)), HANDLE_FLAG_INHERIT, 0);
}

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace

NativeSocket OsCreateTcpSocket() {
  if (!WinsockStarted()) return kInvalidSocket;
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  if (!NonBlockingOrClosed(s)) return kInvalidSocket;
  return static_cast<NativeSocket>(s);
}

bool OsSetNoDelay(NativeSocket s) {
  return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool OsSetReuseAddress(NativeSocket s) {
  // Windows lets a listener bind a port whose connections are in TIME_WAIT as it is; its
  // SO_REUSEADDR would also let another program bind the very port we listen on.
  (void)s;
  return true;
}

bool OsSetKeepAlive(NativeSocket s, int idle_s, int interval_s, int probes) {
  if (!SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1)) return false;
  // Windows 10 takes each value as an option; older systems only the times, with ten probes.
  if (!SetIntOption(s, IPPROTO_TCP, TCP_KEEPALIVE, idle_s) ||
      !SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, interval_s) ||
      !SetIntOption(s, IPPROTO_TCP, TCP_KEEPCNT, probes)) {
    tcp_keepalive values{1, static_cast<ULONG>(idle_s) * 1000,
                         static_cast<ULONG>(interval_s) * 1000};
    DWORD returned = 0;
    if (WSAIoctl(Handle(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                 nullptr, nullptr) != 0) {
      return false;
    }
  }
  // Unacknowledged data: the same deadline. Where the system lacks the option its own
  // retransmission limit (about 20 s) is shorter anyway.
  SetIntOption(s, IPPROTO_TCP, TCP_MAXRT, idle_s + interval_s * probes);
  return true;
}

int OsMaxListenBacklog() {
  // SOMAXCONN on Windows asks for the largest backlog the system grants.
  return SOMAXCONN;
}

long OsRaiseDescriptorLimit() {
  // No descriptor limit: sockets are handles, of which a process may hold 2^24.
  return 1L << 24;
}

bool OsBindAny(NativeSocket s, int port) {
  return OsBindIPv4(s, "0.0.0.0", port);
}

bool OsBindIPv4(NativeSocket s, const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (!ParseIPv4(address, addr.sin_addr)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  return bind(Handle(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool OsListen(NativeSocket s, int backlog) {
  return listen(Handle(s), backlog) == 0;
}

NativeSocket OsListenOnLoopback(int backlog, int& port, OsBlocking blocking) {
  port = 0;
  const NativeSocket s = OsCreateTcpSocket();
  std::string address;
  if (s == kInvalidSocket || !OsSetReuseAddress(s) || !OsBindIPv4(s, "127.0.0.1", 0) ||
      !OsListen(s, backlog) || !OsLocalName(s, address, port) ||
      (blocking == OsBlocking::Yes && !SetBlocking(s, true))) {
    OsClose(s);
    port = 0;
    return kInvalidSocket;
  }
  return s;
}

NativeSocket OsAccept(NativeSocket listener, std::string* peer_address, int* peer_port) {
  sockaddr_in addr{};
  int len = sizeof addr;
  const SOCKET s = accept(Handle(listener), reinterpret_cast<sockaddr*>(&addr), &len);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // An accepted socket takes its listener's mode; a blocking listener's would block.
  if (!NonBlockingOrClosed(s)) return kInvalidSocket;
  NotInherited(s);
  if (peer_address != nullptr) *peer_address = DottedText(addr.sin_addr);
  if (peer_port != nullptr) *peer_port = ntohs(addr.sin_port);
  return static_cast<NativeSocket>(s);
}

bool OsIsDottedIPv4(const std::string& address) {
  WinsockStarted();
  in_addr parsed{};
  return ParseIPv4(address, parsed);
}

OsConnectResult OsConnectIPv4(NativeSocket s, const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (!ParseIPv4(address, addr.sin_addr)) {
    WSASetLastError(WSAEINVAL);
    return OsConnectResult::Failed;
  }
  if (connect(Handle(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
    return OsConnectResult::Connected;
  return WSAGetLastError() == WSAEWOULDBLOCK ? OsConnectResult::InProgress
                                             : OsConnectResult::Failed;
}

long OsSend(NativeSocket s, const void* buf, std::size_t count) {
  const int n = send(Handle(s), static_cast<const char*>(buf),
                     static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long OsRecv(NativeSocket s, void* buf, std::size_t count) {
  const int n = recv(Handle(s), static_cast<char*>(buf),
                     static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void OsClose(NativeSocket s) {
  if (s != kInvalidSocket) closesocket(Handle(s));
}

void OsCloseWithReset(NativeSocket s) {
  if (s == kInvalidSocket) return;
  const linger hard{1, 0};
  setsockopt(Handle(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  closesocket(Handle(s));
}

namespace {

// getsockname or getpeername, as a dotted address and a port.
template <class NameCall>
bool IPv4Name(NameCall name_call, NativeSocket s, std::string& address, int& port) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (name_call(Handle(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET)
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
  int error = 0;
  int len = sizeof error;
  if (getsockopt(Handle(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
    return WSAGetLastError();
  return error;
}

int OsLastError() {
  return WSAGetLastError();
}

std::string OsErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8 = length > 0 ? Utf8(text, static_cast<int>(length)) : std::string();
  if (text != nullptr) LocalFree(text);
  // The system's texts end in a line break (and most in a full stop, which is kept).
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
    utf8.pop_back();
  if (utf8.empty()) return "Unknown error " + std::to_string(code);
  return utf8;
}

bool OsWouldBlock(int code) {
  return code == WSAEWOULDBLOCK;
}

bool OsInterrupted(int code) {
  return code == WSAEINTR;
}

bool OsOutOfDescriptors(int code) {
  return code == WSAEMFILE || code == WSAENOBUFS || code == ERROR_NOT_ENOUGH_MEMORY ||
         code == ERROR_OUTOFMEMORY;
}

bool OsConnectionReset(int code) {
  return code == WSAECONNRESET;
}

int OsNoBufferSpaceCode() {
  return WSAENOBUFS;
}

int OsTimedOutCode() {
  return WSAETIMEDOUT;
}

// --- The poller ------------------------------------------------------------------------------

namespace {

// A connected pair of loopback sockets (Windows has no socketpair), both non-blocking, Nagle
// off so that a wake-up byte leaves at once. False when the system refuses.
bool LoopbackPair(NativeSocket& reading, NativeSocket& writing) {
  int port = 0;
  const NativeSocket listener = OsListenOnLoopback(1, port, OsBlocking::Yes);
  if (listener == kInvalidSocket) return false;
  writing = OsCreateTcpSocket();
  bool ok = writing != kInvalidSocket && SetBlocking(writing, true) &&
            OsConnectIPv4(writing, "127.0.0.1", port) == OsConnectResult::Connected;
  reading = ok ? OsAccept(listener) : kInvalidSocket;
  OsClose(listener);
  ok = ok && reading != kInvalidSocket && SetBlocking(writing, false) && OsSetNoDelay(writing);
  if (!ok) {
    OsClose(reading);
    OsClose(writing);
    reading = writing = kInvalidSocket;
  }
  return ok;
}

void Drain(NativeSocket s) {
  char bytes[64];
  while (OsRecv(s, bytes, sizeof bytes) > 0) {
  }
}

void Poke(NativeSocket s) {
  const char byte = 1;
  OsSend(s, &byte, 1);  // a full buffer already wakes the reader
}

WSAPOLLFD PollEntry(NativeSocket s, bool read, bool write) {
  return {Handle(s), static_cast<SHORT>((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0)), 0};
}

// A timer for the poller's waits to the 100 ns: a high-resolution waitable timer (Windows 10
// 1803 and later), else an ordinary one with the system's timer resolution raised to a
// millisecond for the life of the process. A synchronization (auto-reset) timer: one wait
// takes one expiry. Null when the system has none.
HANDLE NewWaitTimer() {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
  constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer != nullptr) return timer;
  static const bool fine_ticks = [] {
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    if (HMODULE winmm = LoadLibraryW(L"winmm.dll")) {
      if (const auto begin = reinterpret_cast<TimeBeginPeriod>(
              reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod"))))
        begin(1);
    }
    return true;
  }();
  (void)fine_ticks;
  return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

}  // namespace

bool OsSocketPair(NativeSocket& reading, NativeSocket& writing) {
  return LoopbackPair(reading, writing);
}

// The thread that waits for the poller: while armed it waits on every watched socket (and on
// its interrupt socket, poked when the set changes); when one is ready it disarms itself and
// makes the poller's descriptor readable. Wait, on the owner's thread, drains that descriptor,
// asks the sockets themselves and arms the thread again; so the descriptor stays readable
// while any watched socket is ready (level-triggered, as epoll is), without the thread
// spinning meanwhile. A wait with a time limit (vorn-terminal's timers) waits on an event the
// thread sets as it fires, and on a waitable timer, so it ends to the 100 ns, not on WSAPoll's
// whole milliseconds.
struct OsPoller::Platform {
  NativeSocket wake_write = kInvalidSocket;  // the poller's descriptor is its other end
  NativeSocket interrupt_read = kInvalidSocket;
  NativeSocket interrupt_write = kInvalidSocket;
  std::mutex mutex;
  std::condition_variable armed_changed;
  std::vector<WSAPOLLFD> watched;  // what the thread waits on; guarded by mutex
  bool armed = true;
  bool interrupt_pending = false;
  bool stopping = false;
  std::thread thread;
  HANDLE fired = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
  HANDLE timer = NewWaitTimer();

  ~Platform() {
    if (fired != nullptr) CloseHandle(fired);
    if (timer != nullptr) CloseHandle(timer);
  }

  // The owner's copy of what is watched, under their keys, rebuilt when the set changes.
  std::vector<WSAPOLLFD> entries;
  std::vector<Key> keys;
  bool entries_stale = true;

  void Run() {
    std::vector<WSAPOLLFD> fds;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        armed_changed.wait(lock, [this] { return armed || stopping; });
        if (stopping) return;
        fds = watched;
      }
      fds.push_back(PollEntry(interrupt_read, true, false));
      const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1);
      if (n == SOCKET_ERROR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never a busy loop
        continue;
      }
      if (fds.back().revents != 0) {
        Drain(interrupt_read);
        std::lock_guard lock(mutex);
        interrupt_pending = false;
      }
      fds.pop_back();
      // A socket closed while it was waited on shows as POLLNVAL: not ready, only stale.
      const bool ready = std::any_of(fds.begin(), fds.end(), [](const WSAPOLLFD& fd) {
        return (fd.revents & ~POLLNVAL) != 0;
      });
      if (!ready) continue;
      {
        std::lock_guard lock(mutex);
        armed = false;
      }
      if (fired != nullptr) SetEvent(fired);
      Poke(wake_write);
    }
  }

  // The set has changed: the thread's copy follows, and a thread waiting on the old set is
  // woken to take the new one.
  void Changed(const std::unordered_map<Key, Registration>& registrations) {
    entries_stale = true;
    std::lock_guard lock(mutex);
    watched.clear();
    for (const auto& [key, r] : registrations)
      watched.push_back(PollEntry(r.socket, r.read, r.write));
    if (armed && !interrupt_pending) {
      interrupt_pending = true;
      Poke(interrupt_write);
    }
  }

  void Arm() {
    std::lock_guard lock(mutex);
    armed = true;
    armed_changed.notify_one();
  }
};

OsPoller::OsPoller() {
  auto platform = std::make_unique<Platform>();
  NativeSocket wake_read = kInvalidSocket;
  if (!LoopbackPair(wake_read, platform->wake_write)) return;
  if (!LoopbackPair(platform->interrupt_read, platform->interrupt_write)) {
    OsClose(wake_read);
    OsClose(platform->wake_write);
    return;
  }
  Platform* p = platform.get();
  platform->thread = std::thread([p] { p->Run(); });
  platform_ = std::move(platform);
  poller_ = wake_read;
}

OsPoller::~OsPoller() {
  if (!platform_) return;
  {
    std::lock_guard lock(platform_->mutex);
    platform_->stopping = true;
    platform_->armed_changed.notify_one();
  }
  Poke(platform_->interrupt_write);
  platform_->thread.join();
  OsClose(poller_);
  OsClose(platform_->wake_write);
  OsClose(platform_->interrupt_read);
  OsClose(platform_->interrupt_write);
}

bool OsPoller::Watch(NativeSocket s, Key& key, bool read, bool write) {
  if (!read && !write) {
    Unwatch(s, key);
    return true;
  }
  if (!platform_) {
    key = 0;
    return false;
  }
  if (key != 0) {
    Registration& r = registrations_.at(key);
    if (r.socket == s && r.read == read && r.write == write) return true;
    registrations_.erase(key);
  }
  // Another registration of the same handle is a closed socket's whose handle was reused
  // behind our back: this one takes its place.
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    it = it->second.socket == s ? registrations_.erase(it) : std::next(it);
  }
  // Only sockets can be waited on: a handle that is none is refused, as epoll refuses a file.
  int type = 0;
  int len = sizeof type;
  if (getsockopt(Handle(s), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0) {
    key = 0;
    platform_->Changed(registrations_);
    return false;
  }
  key = ++last_key_;
  registrations_[key] = {s, read, write};
  platform_->Changed(registrations_);
  return true;
}

void OsPoller::Unwatch(NativeSocket s, Key& key) {
  (void)s;
  if (key == 0) return;
  registrations_.erase(key);
  key = 0;
  if (platform_) platform_->Changed(registrations_);
}

NativeSocket OsPoller::SocketOf(Key key) const {
  const auto it = registrations_.find(key);
  return it == registrations_.end() ? kInvalidSocket : it->second.socket;
}

int OsPoller::Wait(OsPollEvent* events, int max, std::optional<std::chrono::nanoseconds> timeout) {
  if (!platform_) return 0;
  Platform& p = *platform_;
  Drain(poller_);
  if (p.entries_stale) {
    p.entries.clear();
    p.keys.clear();
    for (const auto& [key, r] : registrations_) {
      p.entries.push_back(PollEntry(r.socket, r.read, r.write));
      p.keys.push_back(key);
    }
    p.entries_stale = false;
  }
  // What is ready now, without waiting.
  const auto take_ready = [&] {
    int count = 0;
    if (p.entries.empty()) return count;  // WSAPoll refuses an empty set
    for (WSAPOLLFD& entry : p.entries) entry.revents = 0;
    const int n = WSAPoll(p.entries.data(), static_cast<ULONG>(p.entries.size()), 0);
    for (std::size_t i = 0; n > 0 && i < p.entries.size() && count < max; ++i) {
      const SHORT e = p.entries[i].revents;
      if ((e & ~POLLNVAL) == 0) continue;  // not ready, or closed without Unwatch
      const bool failed = (e & (POLLHUP | POLLERR)) != 0;
      events[count++] = {p.keys[i], (e & POLLRDNORM) != 0 || failed,
                         (e & POLLWRNORM) != 0 || failed};
    }
    return count;
  };
  int count = take_ready();
  const bool waits = !timeout || *timeout > std::chrono::nanoseconds(0);
  if (count == 0 && waits && p.fired != nullptr) {
    // Until the thread finds a socket ready or the time is up. The timer's due time counts in
    // 100 ns, rounded up: the wait never ends before the time asked.
    bool timed = false;
    if (timeout && p.timer != nullptr) {
      const long long ticks =
          std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(*timeout)
              .count();
      LARGE_INTEGER due{};
      due.QuadPart = -std::max<long long>(ticks, 1);
      timed = SetWaitableTimer(p.timer, &due, 0, nullptr, nullptr, FALSE) != 0;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + timeout.value_or(std::chrono::nanoseconds(0));
    for (;;) {
      p.Arm();
      const HANDLE handles[2] = {p.fired, p.timer};
      DWORD limit = INFINITE;
      if (timeout && !timed) {
        // No timer: whole milliseconds, rounded up.
        const auto left =
            std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
        limit = static_cast<DWORD>(std::min<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), INFINITE - 1));
      }
      const DWORD woke = WaitForMultipleObjects(timed ? 2 : 1, handles, FALSE, limit);
      Drain(poller_);
      count = take_ready();
      // The word of a socket that was taken already, by the look above: wait on.
      if (count > 0 || woke != WAIT_OBJECT_0) break;
      if (timeout && std::chrono::steady_clock::now() >= deadline) break;
    }
    if (timed) CancelWaitableTimer(p.timer);
  } else if (count == 0 && waits) {
    // No event (the system refused one): WSAPoll's whole milliseconds, rounded up.
    Sleep(1);
    count = take_ready();
  }
  p.Arm();
  return count;
}
