// The waits of sleep.cpp on Linux: clock_nanosleep on the monotonic clock (which the steady
// clock reads) with a small timer slack, and a timerfd the event loop watches.
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "sleep_system_p.h"

namespace sleep_system {

namespace {

// The kernel may let a timed sleep end this much late so that it can batch wake-ups; the
// default of 50 us is a twentieth of the shortest pause a frame asks for.
constexpr unsigned long kTimerSlackNs = 1000;

timespec MonotonicTime(Clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  const long long count = std::max<long long>(ns.count(), 1);  // 0 would disarm a timerfd
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(count / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(count % 1'000'000'000);
  return ts;
}

}  // namespace

void PrepareThread() {
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

void SleepUntil(Clock::time_point deadline) {
  const timespec ts = MonotonicTime(deadline);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

struct Timer::State {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};

Timer::Timer(std::function<void()> on_fire) : state_(std::make_unique<State>()) {
  state_->fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  state_->notifier = std::make_unique<QSocketNotifier>(state_->fd, QSocketNotifier::Read);
  const int fd = state_->fd;
  QObject::connect(state_->notifier.get(), &QSocketNotifier::activated,
                   [fd, on_fire = std::move(on_fire)] {
                     // Nothing to read: it was disarmed or set again since it fired.
                     std::uint64_t expirations = 0;
                     if (::read(fd, &expirations, sizeof expirations) != sizeof expirations) return;
                     on_fire();
                   });
}

Timer::~Timer() {
  state_->notifier.reset();
  if (state_->fd >= 0) ::close(state_->fd);
}

void Timer::SetAt(Clock::time_point at) {
  itimerspec when{};
  when.it_value = MonotonicTime(at);
  timerfd_settime(state_->fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void Timer::Cancel() {
  const itimerspec off{};
  timerfd_settime(state_->fd, 0, &off, nullptr);
}

}  // namespace sleep_system
