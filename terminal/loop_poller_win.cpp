// The event loop's poller on Windows: an I/O completion port, and for each watched socket one
// overlapped poll of that socket alone, made through the socket driver's own poll request (the
// one WSAPoll makes for all its sockets at once) on a socket of the poller's own, which alone
// is tied to the port. A poll ends when its socket is ready in a direction asked; its completion
// says which, and the socket is polled again at the next wait, so a socket whose reader left
// bytes unread is reported again (level-triggered, as epoll is).
//
// A wait with a time limit waits on the port until 2 ms before its time, then sleeps the rest
// precisely: under Wine every wait on a handle goes through Wine's server and its timeouts end a
// millisecond or two late on a busy machine, while Wine's plain sleep (NtDelayExecution) is a
// local wait to the microsecond; on Windows itself a high-resolution waitable timer sleeps the
// rest. A socket that turns ready during those last 2 ms is heard of after them, and the port is
// asked at most every 2 ms there (each question is a call through Wine's server), so a loop
// whose timers come closer than that hears of its sockets at least that often.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "terminal/loop_poller.h"

namespace {

// The socket driver's poll request and its events.
constexpr DWORD kAfdPoll = 0x00012024;
enum : ULONG {
  kAfdReceive = 0x0001,
  kAfdSend = 0x0004,
  kAfdDisconnect = 0x0008,  // the peer's end of the stream
  kAfdAbort = 0x0010,       // a reset
  kAfdLocalClose = 0x0020,  // the socket was closed while polled
  kAfdConnect = 0x0040,
  kAfdAccept = 0x0080,
  kAfdConnectFail = 0x0100,
};
constexpr ULONG kAfdFailed = kAfdAbort | kAfdConnectFail;
constexpr ULONG kAfdReadable = kAfdReceive | kAfdAccept | kAfdDisconnect | kAfdFailed;
constexpr ULONG kAfdWritable = kAfdSend | kAfdConnect | kAfdFailed;

struct AfdPollInfo {
  LARGE_INTEGER timeout;
  ULONG count;
  ULONG exclusive;
  struct {
    HANDLE handle;
    ULONG events;
    LONG status;
  } socket;
};

using Clock = std::chrono::steady_clock;

// A timed wait waits on the port until this long before its time, then sleeps precisely.
constexpr auto kPreciseStretch = std::chrono::milliseconds(2);

using NtDelayExecutionFn = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);

// How the last stretch of a timed wait is slept (see the top of the file).
struct PreciseSleep {
  NtDelayExecutionFn delay = nullptr;  // under Wine
  HANDLE timer = nullptr;              // on Windows: high resolution

  PreciseSleep() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (wine)
      delay = reinterpret_cast<NtDelayExecutionFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
    if (delay == nullptr) {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
      constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif
      timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
    }
  }
  ~PreciseSleep() {
    if (timer != nullptr) CloseHandle(timer);
  }

  // Sleeps for `left`, never less.
  void For(std::chrono::nanoseconds left) const {
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;  // 100 ns
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<long long>(std::chrono::ceil<Ticks>(left).count(), 1);
    if (delay != nullptr) {
      delay(FALSE, &due);
    } else if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer, INFINITE);
    } else {
      Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
  }
};

}  // namespace

struct LoopPoller::State {
  // One overlapped poll; its OVERLAPPED comes first, so a completion finds it. It lives until
  // its completion has been taken: one whose registration went while it was pending is an
  // orphan (key 0), freed when its completion comes.
  struct Poll {
    OVERLAPPED overlapped{};
    AfdPollInfo info{};
    Key key = 0;
  };
  struct Registration {
    NativeSocket socket;
    bool read, write;
    Poll* poll;  // owned; pending while in_flight
    bool in_flight = false;
  };

  HANDLE port = nullptr;
  SOCKET poll_socket = INVALID_SOCKET;  // the socket the polls are made on
  Key last_key = 0;
  std::unordered_map<Key, Registration> registrations;
  std::unordered_map<NativeSocket, Key> by_socket;
  std::vector<Key> to_poll;  // registrations to poll again at the next wait
  std::vector<OVERLAPPED_ENTRY> entries = std::vector<OVERLAPPED_ENTRY>(256);
  PreciseSleep sleep;

  ~State() {
    // Pending polls end with the poll socket; their completions are taken before the memory
    // they write to is freed.
    if (poll_socket != INVALID_SOCKET) {
      CancelIoEx(reinterpret_cast<HANDLE>(poll_socket), nullptr);
      closesocket(poll_socket);
    }
    std::size_t pending = 0;
    for (auto& [key, r] : registrations) {
      if (r.in_flight) {
        r.poll->key = 0;
        ++pending;
      } else {
        delete r.poll;
      }
    }
    pending += orphans;
    while (pending > 0 && port != nullptr) {
      ULONG n = 0;
      if (!GetQueuedCompletionStatusEx(port, entries.data(), static_cast<ULONG>(entries.size()), &n,
                                       1000, FALSE))
        break;  // none came within a second: leave the rest rather than hang
      for (ULONG i = 0; i < n; ++i) {
        delete reinterpret_cast<Poll*>(entries[i].lpOverlapped);
        --pending;
      }
    }
    if (port != nullptr) CloseHandle(port);
  }

  std::size_t orphans = 0;  // polls pending for registrations gone
  Clock::time_point last_asked;

  // After a timed wait's last stretch: the port is asked when it was not in the last
  // kPreciseStretch. Each question is a call through Wine's server, whose every call waits for
  // the server's turn on a busy machine; a loop whose timers come a millisecond apart (a replay
  // of 1,000 terminals) is always in its last stretch, and asks every other time or so.
  int TakeIfDue(OsPollEvent* events, int max) {
    return Clock::now() - last_asked >= kPreciseStretch ? Take(events, max, 0) : 0;
  }

  void Post(Key key, Registration& r) {
    Poll& p = *r.poll;
    p.overlapped = OVERLAPPED{};
    p.info = AfdPollInfo{};
    p.info.timeout.QuadPart = LLONG_MAX;
    p.info.count = 1;
    p.info.socket.handle = reinterpret_cast<HANDLE>(r.socket);
    p.info.socket.events = (r.read ? kAfdReadable : 0) | (r.write ? kAfdWritable : 0);
    p.key = key;
    // Done at once or pending, the completion comes through the port either way. A socket the
    // driver refuses (closed behind our back) stays quiet, as WSAPoll's POLLNVAL does.
    r.in_flight = DeviceIoControl(reinterpret_cast<HANDLE>(poll_socket), kAfdPoll, &p.info,
                                  sizeof p.info, &p.info, sizeof p.info, nullptr, &p.overlapped) ||
                  GetLastError() == ERROR_IO_PENDING;
  }

  // The registration's pending poll, if any, is cancelled and left to its completion.
  void Forget(Registration& r) {
    if (r.in_flight) {
      r.poll->key = 0;
      CancelIoEx(reinterpret_cast<HANDLE>(poll_socket), &r.poll->overlapped);
      ++orphans;
    } else {
      delete r.poll;
    }
    r.poll = nullptr;
  }

  void Erase(Key key) {
    const auto it = registrations.find(key);
    if (it == registrations.end()) return;
    Forget(it->second);
    const auto s = by_socket.find(it->second.socket);
    if (s != by_socket.end() && s->second == key) by_socket.erase(s);
    registrations.erase(it);
  }

  // Takes the completions there are within ms, into events; returns how many events.
  int Take(OsPollEvent* events, int max, DWORD ms) {
    last_asked = Clock::now();
    ULONG n = 0;
    const ULONG room =
        static_cast<ULONG>(std::clamp<int>(max, 1, static_cast<int>(entries.size())));
    if (!GetQueuedCompletionStatusEx(port, entries.data(), room, &n, ms, FALSE)) return 0;
    int count = 0;
    for (ULONG i = 0; i < n; ++i) {
      Poll* p = reinterpret_cast<Poll*>(entries[i].lpOverlapped);
      if (p->key == 0) {
        delete p;
        --orphans;
        continue;
      }
      Registration& r = registrations.at(p->key);
      r.in_flight = false;
      const ULONG ready = p->info.count == 1 ? p->info.socket.events : 0;
      // Closed while polled: stale until it is watched again.
      if ((ready & kAfdLocalClose) != 0) continue;
      to_poll.push_back(p->key);
      const bool readable = (ready & kAfdReadable) != 0 && r.read;
      const bool writable = (ready & kAfdWritable) != 0 && r.write;
      const bool failed = (ready & kAfdFailed) != 0;
      if (!readable && !writable && !failed) continue;  // cut short: polled again
      events[count++] = {p->key, readable || failed, writable || failed};
    }
    return count;
  }
};

LoopPoller::LoopPoller() : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Winsock is started by the shared seam's first socket.
  const NativeSocket poll_socket = OsCreateTcpSocket();
  if (poll_socket == kInvalidSocket) return;
  s.poll_socket = static_cast<SOCKET>(poll_socket);
  s.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (s.port != nullptr &&
      CreateIoCompletionPort(reinterpret_cast<HANDLE>(s.poll_socket), s.port, 0, 0) == nullptr) {
    CloseHandle(s.port);
    s.port = nullptr;
  }
}

LoopPoller::~LoopPoller() = default;

bool LoopPoller::Ready() const {
  return state_->port != nullptr;
}

bool LoopPoller::Watch(NativeSocket s, Key& key, bool read, bool write) {
  if (!read && !write) {
    Unwatch(s, key);
    return true;
  }
  State& st = *state_;
  if (st.port == nullptr) {
    key = 0;
    return false;
  }
  if (key != 0) {
    State::Registration& r = st.registrations.at(key);
    if (r.socket == s && r.read == read && r.write == write) return true;
    if (r.socket == s) {
      // Other directions: the pending poll asked the old ones.
      st.Forget(r);
      r.read = read;
      r.write = write;
      r.poll = new State::Poll;
      st.Post(key, r);
      return true;
    }
    st.Erase(key);
    key = 0;
  }
  // Another registration of the same handle is a closed socket's whose handle was reused
  // behind our back: this one takes its place.
  if (const auto it = st.by_socket.find(s); it != st.by_socket.end()) st.Erase(it->second);
  // Only sockets can be polled: a handle that is none is refused, as epoll refuses a file.
  int type = 0;
  int len = sizeof type;
  if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type),
                 &len) != 0)
    return false;
  key = ++st.last_key;
  State::Registration& r =
      st.registrations.emplace(key, State::Registration{s, read, write, new State::Poll})
          .first->second;
  st.by_socket[s] = key;
  st.Post(key, r);
  return true;
}

void LoopPoller::Unwatch(NativeSocket s, Key& key) {
  (void)s;
  if (key == 0) return;
  state_->Erase(key);
  key = 0;
}

int LoopPoller::Wait(OsPollEvent* events, int max,
                     std::optional<std::chrono::nanoseconds> timeout) {
  State& s = *state_;
  if (s.port == nullptr) return 0;
  // What was reported last time is polled again: still ready, it completes at once.
  for (const Key key : s.to_poll) {
    const auto it = s.registrations.find(key);
    if (it != s.registrations.end() && !it->second.in_flight && it->second.poll != nullptr)
      s.Post(key, it->second);
  }
  s.to_poll.clear();
  if (!timeout) {
    for (;;) {
      if (const int n = s.Take(events, max, INFINITE); n > 0) return n;
    }
  }
  const auto deadline = Clock::now() + *timeout;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= std::chrono::nanoseconds(0)) return s.TakeIfDue(events, max);
    if (left <= kPreciseStretch) {
      s.sleep.For(left);
      return s.TakeIfDue(events, max);
    }
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(left - kPreciseStretch).count();
    if (const int n =
            s.Take(events, max, static_cast<DWORD>(std::clamp<long long>(ms, 1, INFINITE - 1)));
        n > 0)
      return n;
  }
}
