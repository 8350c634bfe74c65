// The socket seam on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "connections/os_loopback.h"
#include "connections/os_socket.h"
#include "connections/winsock_options.h"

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

// The poller. Each watched socket is selected (WSAAsyncSelect) to post a message to a window of
// the poller's own thread when something happens on it: data or the end of the stream, room to
// send again after a send was refused, a pending connection, a finished connect, a close. The
// thread takes those messages in batches and notes their sockets as worth a look, making the
// poller's descriptor readable; Wait, on the owner's thread, asks only the sockets worth a look
// (one WSAPoll over them, never over every watched socket: under Wine each socket of a WSAPoll
// costs its server a look of its own) and keeps the ones still ready worth a look at the next
// Wait, so the descriptor stays readable while any watched socket is ready (level-triggered, as
// epoll is). A socket newly watched or watched in other directions is worth a look at once: the
// system posts nothing for a state that began before. A wait with a time limit (vorn-terminal's
// timers) waits on an event the thread sets with each batch, and on a waitable timer, so it ends
// to the 100 ns, not on whole milliseconds.
struct OsPoller::Platform {
  static constexpr UINT kSocketEvent = WM_APP + 0x52;  // wParam: the socket
  static constexpr UINT kStop = WM_APP + 0x53;
  static constexpr long kEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

  NativeSocket wake_write = kInvalidSocket;  // the poller's descriptor is its other end
  NativeSocket wake_read = kInvalidSocket;
  HWND window = nullptr;  // message-only, of the thread
  std::thread thread;
  HANDLE fired = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: a batch came
  HANDLE timer = NewWaitTimer();

  std::mutex mutex;
  std::vector<NativeSocket> heard;  // guarded by mutex: what the system posted about since
  bool signalled = false;           // guarded by mutex: the descriptor holds a byte

  // The owner's thread only.
  std::unordered_map<NativeSocket, Key> keys;  // each watched socket's registration
  std::unordered_set<NativeSocket> worth_a_look;
  std::vector<WSAPOLLFD> entries;
  std::vector<Key> entry_keys;

  ~Platform() {
    if (fired != nullptr) CloseHandle(fired);
    if (timer != nullptr) CloseHandle(timer);
  }

  static ATOM WindowClass() {
    static const ATOM window_class = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = &DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"VornSocketPoller";
      return RegisterClassW(&c);
    }();
    return window_class;
  }

  void Run(std::promise<HWND>& made) {
    window =
        CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(WindowClass())), L"", 0,
                        0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    made.set_value(window);
    if (window == nullptr) return;
    std::vector<NativeSocket> batch;
    MSG message{};
    bool stop = false;
    while (!stop && GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Every message waiting is taken before the owner hears of any.
      do {
        if (message.message == kSocketEvent) {
          batch.push_back(static_cast<NativeSocket>(message.wParam));
        } else if (message.message == kStop) {
          stop = true;
        } else {
          DispatchMessageW(&message);
        }
      } while (!stop && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
      if (batch.empty()) continue;
      {
        std::lock_guard lock(mutex);
        heard.insert(heard.end(), batch.begin(), batch.end());
        SignalLocked();
      }
      batch.clear();
      if (fired != nullptr) SetEvent(fired);
    }
    DestroyWindow(window);
  }

  void SignalLocked() {
    if (signalled) return;
    signalled = true;
    Poke(wake_write);
  }

  // A socket the owner has just watched anew.
  void LookSoon(NativeSocket s) {
    worth_a_look.insert(s);
    std::lock_guard lock(mutex);
    SignalLocked();
  }

  // Asks the sockets worth a look; the ready ones (up to max) become events, and every ready one
  // stays worth a look.
  int TakeReady(const std::unordered_map<Key, Registration>& registrations, OsPollEvent* events,
                int max) {
    {
      std::lock_guard lock(mutex);
      worth_a_look.insert(heard.begin(), heard.end());
      heard.clear();
    }
    entries.clear();
    entry_keys.clear();
    for (const NativeSocket s : worth_a_look) {
      const auto key = keys.find(s);
      if (key == keys.end()) continue;  // not watched (an accepted socket before its Watch)
      const Registration& r = registrations.at(key->second);
      entries.push_back(PollEntry(s, r.read, r.write));
      entry_keys.push_back(key->second);
    }
    worth_a_look.clear();
    int count = 0;
    if (!entries.empty()) {
      if (WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), 0) == SOCKET_ERROR) {
        // Nothing learnt: they stay worth a look rather than be lost.
        for (const WSAPOLLFD& entry : entries)
          worth_a_look.insert(static_cast<NativeSocket>(entry.fd));
      } else {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const SHORT e = entries[i].revents;
          if (e == 0 || (e & POLLNVAL) != 0) continue;  // not ready, or closed without Unwatch
          worth_a_look.insert(static_cast<NativeSocket>(entries[i].fd));
          if (count == max) continue;
          const bool failed = (e & (POLLHUP | POLLERR)) != 0;
          events[count++] = {entry_keys[i], (e & POLLRDNORM) != 0 || failed,
                             (e & POLLWRNORM) != 0 || failed};
        }
      }
    }
    // The descriptor stays readable exactly while something is worth a look.
    std::lock_guard lock(mutex);
    if (!worth_a_look.empty() || !heard.empty()) {
      SignalLocked();
    } else if (signalled) {
      Drain(wake_read);
      signalled = false;
    }
    return count;
  }
};

OsPoller::OsPoller() {
  auto platform = std::make_unique<Platform>();
  Platform* p = platform.get();
  if (!LoopbackPair(p->wake_read, p->wake_write)) return;
  std::promise<HWND> made;
  p->thread = std::thread([p, &made] { p->Run(made); });
  if (made.get_future().get() == nullptr) {
    p->thread.join();
    OsClose(p->wake_read);
    OsClose(p->wake_write);
    return;
  }
  poller_ = p->wake_read;
  platform_ = std::move(platform);
}

OsPoller::~OsPoller() {
  if (!platform_) return;
  PostMessageW(platform_->window, Platform::kStop, 0, 0);
  platform_->thread.join();
  OsClose(platform_->wake_read);
  OsClose(platform_->wake_write);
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
  Platform& p = *platform_;
  if (key != 0) {
    const auto it = registrations_.find(key);
    if (it != registrations_.end() && it->second.socket == s) {
      Registration& r = it->second;
      if (r.read == read && r.write == write) return true;
      r.read = read;
      r.write = write;
      p.LookSoon(s);
      return true;
    }
    Unwatch(s, key);
  }
  // Another registration of the same handle is a closed socket's whose handle was reused
  // behind our back: this one takes its place.
  if (const auto it = p.keys.find(s); it != p.keys.end()) {
    registrations_.erase(it->second);
    p.keys.erase(it);
  }
  // Every event is asked for whatever the directions: a message only makes the socket worth a
  // look, and the look asks the directions watched. Only sockets can be selected: a handle that
  // is none is refused, as epoll refuses a file. (Closing a socket ends its selection; one that
  // is unwatched and kept posts at most a message per event, which finds no registration.)
  if (WSAAsyncSelect(Handle(s), p.window, Platform::kSocketEvent, Platform::kEvents) != 0) {
    key = 0;
    return false;
  }
  key = ++last_key_;
  registrations_[key] = {s, read, write};
  p.keys[s] = key;
  p.LookSoon(s);
  return true;
}

void OsPoller::Unwatch(NativeSocket s, Key& key) {
  if (key == 0) return;
  const auto it = registrations_.find(key);
  if (it != registrations_.end() && platform_) {
    const NativeSocket registered = it->second.socket;
    const auto socket_key = platform_->keys.find(registered);
    if (socket_key != platform_->keys.end() && socket_key->second == key)
      platform_->keys.erase(socket_key);
    platform_->worth_a_look.erase(registered);
  }
  (void)s;
  registrations_.erase(key);
  key = 0;
}

NativeSocket OsPoller::SocketOf(Key key) const {
  const auto it = registrations_.find(key);
  return it == registrations_.end() ? kInvalidSocket : it->second.socket;
}

int OsPoller::Wait(OsPollEvent* events, int max, std::optional<std::chrono::nanoseconds> timeout) {
  if (!platform_) return 0;
  Platform& p = *platform_;
  int count = p.TakeReady(registrations_, events, max);
  const bool waits = !timeout || *timeout > std::chrono::nanoseconds(0);
  if (count == 0 && waits && p.fired != nullptr) {
    // Until the thread hears of a socket that is ready or the time is up. The timer's due time
    // counts in 100 ns, rounded up: the wait never ends before the time asked.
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
      count = p.TakeReady(registrations_, events, max);
      // A batch about sockets that are no longer ready (taken already): wait on.
      if (count > 0 || woke != WAIT_OBJECT_0) break;
      if (timeout && std::chrono::steady_clock::now() >= deadline) break;
    }
    if (timed) CancelWaitableTimer(p.timer);
  } else if (count == 0 && waits) {
    // No event (the system refused one): a millisecond at a time.
    Sleep(1);
    count = p.TakeReady(registrations_, events, max);
  }
  return count;
}
