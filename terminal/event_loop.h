#pragma once
// A single-threaded event loop over the poller of loop_poller.h, with timers to the
// nanosecond. Each descriptor is watched under the poller's key, never reused, so an event
// still queued for a watcher removed earlier in the same wake-up is recognised and dropped.
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "connections/os_socket.h"
#include "terminal/loop_poller.h"
#include "terminal/stream_decoder.h"

class EventLoop {
 public:
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // readable also covers the end of the stream and errors (the read then tells which).
    virtual void OnReady(bool readable, bool writable) = 0;
  };
  using Key = LoopPoller::Key;
  using TimerId = std::uint64_t;

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd in the directions asked (none: not at all, since errors and hang-ups would
  // otherwise wake the loop again and again). Returns false when epoll refuses the descriptor
  // (a regular file).
  bool Watch(NativeSocket fd, Key& key, bool read, bool write, Watcher* watcher);
  // Stops watching; call before closing the descriptor.
  void Unwatch(NativeSocket fd, Key& key);

  TimerId At(TimePoint when, std::function<void()> fn);
  void Cancel(TimerId& id);  // sets id to 0; a timer already run or cancelled is ignored

  // Runs until Stop(); after each wake-up's events and timers, runs after_each.
  void Run(const std::function<void()>& after_each);
  void Stop() { stopped_ = true; }

 private:
  void RunDueTimers();

  LoopPoller poller_;
  bool stopped_ = false;
  std::unordered_map<Key, Watcher*> watchers_;
  TimerId last_timer_ = 0;
  using Due = std::pair<TimePoint, TimerId>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> timers_;
  std::unordered_map<TimerId, std::function<void()>> timer_functions_;
};

// Calls a function when a descriptor is ready (a listener, a signal descriptor, standard input).
class FdWatcher : public EventLoop::Watcher {
 public:
  explicit FdWatcher(std::function<void()> fn) : fn_(std::move(fn)) {}
  void OnReady(bool, bool) override { fn_(); }

 private:
  std::function<void()> fn_;
};
