#pragma once
// The poller vorn-terminal's event loop waits on: which watched sockets are ready, level-
// triggered as epoll is, each registration under a key never reused. On Linux it is the shared
// socket seam's (epoll). On Windows it is an I/O completion port with an overlapped poll of each
// watched socket alone (loop_poller_win.cpp): it hears of the busy sockets only, where WSAPoll
// asks about every socket on every wake-up, which under Wine costs its server about 2 ms a call
// with 1,000 terminals (bench/windows/socket_wait_bench.cpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "connections/os_socket.h"

#ifdef _WIN32

class LoopPoller {
 public:
  using Key = std::uint64_t;  // 0: not registered

  LoopPoller();  // Ready() is false when the system refuses a completion port
  ~LoopPoller();
  LoopPoller(const LoopPoller&) = delete;
  LoopPoller& operator=(const LoopPoller&) = delete;

  bool Ready() const;
  // As OsPoller's: watches s in the directions asked under key (0: not yet); no direction
  // unregisters s. False when s is no socket; key is then 0.
  bool Watch(NativeSocket s, Key& key, bool read, bool write);
  // Stops watching s (before it is closed); key becomes 0.
  void Unwatch(NativeSocket s, Key& key);
  // Takes up to max ready events, waiting at most timeout (nullopt: until one comes; zero: not
  // at all). A wait with a time limit ends at its time to the microsecond or so, never before.
  int Wait(OsPollEvent* events, int max, std::optional<std::chrono::nanoseconds> timeout);

  struct State;  // the platform's

 private:
  std::unique_ptr<State> state_;
};

#else

using LoopPoller = OsPoller;

#endif

// Whether the system gave the poller what it needs.
inline bool LoopPollerReady(const LoopPoller& poller) {
#ifdef _WIN32
  return poller.Ready();
#else
  return poller.Descriptor() != kInvalidSocket;
#endif
}
