/*
 * Waits for descriptor events and timers on one thread and hands each to its owner. Run() sleeps
 * until the earliest live timer, passes events to watchers by key, runs the due timers, then
 * after_each. Callbacks may add or cancel timers and watchers meanwhile.
 */
#include "terminal/event_loop.h"

#include <optional>
#include <stdexcept>

EventLoop::EventLoop() {
  if (!LoopPollerReady(poller_))
    throw std::runtime_error("no poller: " + OsErrorText(OsLastError()));
}

bool EventLoop::Watch(NativeSocket fd, Key& key, bool read, bool write, Watcher* watcher) {
  const Key before = key;
  const bool ok = poller_.Watch(fd, key, read, write);
  // A key that changed leaves its old entry stale, so that entry goes; a key of 0 gets no entry.
  if (key != before) watchers_.erase(before);
  if (key != 0) watchers_[key] = watcher;
  return ok;
}

void EventLoop::Unwatch(NativeSocket fd, Key& key) {
  watchers_.erase(key);
  poller_.Unwatch(fd, key);
}

EventLoop::TimerId EventLoop::At(TimePoint when, std::function<void()> fn) {
  const TimerId id = ++last_timer_;
  timers_.push({when, id});
  timer_functions_.emplace(id, std::move(fn));
  return id;
}

void EventLoop::Cancel(TimerId& id) {
  // Only the function goes. The entry in timers_ stays, since a priority_queue cannot remove from
  // its middle, and is dropped once it reaches the top.
  if (id != 0) timer_functions_.erase(id);
  id = 0;
}

void EventLoop::RunDueTimers() {
  // Read once: a timer that fn sets for a later time waits for another round, so a repeating timer
  // cannot hold up the events.
  const TimePoint now = std::chrono::steady_clock::now();
  while (!timers_.empty() && timers_.top().first <= now && !stopped_) {
    const TimerId id = timers_.top().second;
    timers_.pop();
    const auto it = timer_functions_.find(id);
    if (it == timer_functions_.end()) continue;  // cancelled
    std::function<void()> fn = std::move(it->second);
    timer_functions_.erase(it);
    fn();
  }
}

void EventLoop::Run(const std::function<void()>& after_each) {
  constexpr int kMaxEvents = 256;
  while (!stopped_) {
    // Drop cancelled timers from the top so they do not shorten the wait.
    while (!timers_.empty() && !timer_functions_.contains(timers_.top().second)) timers_.pop();
    std::optional<Nanos> wait;
    if (!timers_.empty()) wait = timers_.top().first - std::chrono::steady_clock::now();
    OsPollEvent events[kMaxEvents];
    const int n = poller_.Wait(events, kMaxEvents, wait);
    for (int i = 0; i < n && !stopped_; ++i) {
      const auto it = watchers_.find(events[i].key);
      if (it == watchers_.end()) continue;  // removed during this wake-up
      it->second->OnReady(events[i].readable, events[i].writable);
    }
    RunDueTimers();
    after_each();
  }
}
