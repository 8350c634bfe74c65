#include "terminal/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

EventLoop::EventLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::runtime_error("epoll_create1 failed");
}

EventLoop::~EventLoop() {
  ::close(epoll_);
}

bool EventLoop::Watch(int fd, Key& key, bool read, bool write, Watcher* watcher) {
  if (!read && !write) {
    Unwatch(fd, key);
    return true;
  }
  epoll_event ev{};
  ev.events = (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
  if (key != 0) {
    Entry& e = watched_[key];
    if (e.read == read && e.write == write) return true;
    e = {watcher, read, write};
    ev.data.u64 = key;
    return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0;
  }
  key = ++last_key_;
  ev.data.u64 = key;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    key = 0;
    return false;
  }
  watched_[key] = {watcher, read, write};
  return true;
}

void EventLoop::Unwatch(int fd, Key& key) {
  if (key == 0) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  watched_.erase(key);
  key = 0;
}

EventLoop::TimerId EventLoop::At(TimePoint when, std::function<void()> fn) {
  const TimerId id = ++last_timer_;
  timers_.push({when, id});
  timer_functions_.emplace(id, std::move(fn));
  return id;
}

void EventLoop::Cancel(TimerId& id) {
  if (id != 0) timer_functions_.erase(id);
  id = 0;
}

void EventLoop::RunDueTimers() {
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
  epoll_event events[kMaxEvents];
  while (!stopped_) {
    // Drop cancelled timers from the top so they do not shorten the wait.
    while (!timers_.empty() && !timer_functions_.contains(timers_.top().second)) timers_.pop();
    timespec timeout{};
    timespec* wait = nullptr;
    if (!timers_.empty()) {
      const auto left = std::max(Nanos(0), timers_.top().first - std::chrono::steady_clock::now());
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      wait = &timeout;
    }
    const int n = ::epoll_pwait2(epoll_, events, kMaxEvents, wait, nullptr);
    if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_pwait2 failed");
    for (int i = 0; i < n && !stopped_; ++i) {
      // epoll_event is packed on x86-64: copy the key out instead of binding a reference to it.
      const Key key = events[i].data.u64;
      const auto it = watched_.find(key);
      if (it == watched_.end()) continue;  // removed during this wake-up
      const std::uint32_t e = events[i].events;
      const bool problem = (e & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
      it->second.watcher->OnReady((e & EPOLLIN) != 0 || problem, (e & EPOLLOUT) != 0 || problem);
    }
    RunDueTimers();
    after_each();
  }
}
