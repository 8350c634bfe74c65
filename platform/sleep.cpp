#include "platform/sleep.h"

#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <QSocketNotifier>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The kernel may let a timed sleep end this much late so that it can batch wake-ups; the
// default of 50 us is a twentieth of the shortest pause a frame asks for.
constexpr unsigned long kTimerSlackNs = 1000;
constexpr microseconds kMinSpin{20};

// Sleeps until the deadline of the monotonic clock, which is what the steady clock reads.
void SleepOnMonotonicClock(Clock::time_point deadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

struct ThreadPacer {
  ThreadPacer() { prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0); }
  // How long before a deadline the thread wakes to spin: the largest overshoot seen lately,
  // decaying by an eighth a sleep.
  microseconds spin = kMaxSpin / 2;
};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SleepUntil(Clock::time_point deadline) {
  thread_local ThreadPacer pacer;
  const Clock::time_point wake = deadline - pacer.spin;
  if (Clock::now() < wake) {
    SleepOnMonotonicClock(wake);
    const auto overshoot = std::chrono::duration_cast<microseconds>(Clock::now() - wake);
    pacer.spin = std::clamp(std::max(overshoot, pacer.spin - pacer.spin / 8), kMinSpin, kMaxSpin);
  }
  // A busy wait: yielding here would let any other runnable thread take the processor for a
  // whole time slice, far past the deadline.
  while (Clock::now() < deadline) CpuRelax();
}

PreciseWakeup::PreciseWakeup(std::function<void()> on_time) : on_time_(std::move(on_time)) {
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Fired(); });
}

PreciseWakeup::~PreciseWakeup() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void PreciseWakeup::Start(Clock::time_point moment, bool exact) {
  // Setting the system's timer costs more than it seems (on a virtual machine the timer
  // hardware is emulated): not again for the same moment.
  if (active_ && moment == moment_ && exact == exact_) return;
  moment_ = moment;
  active_ = true;
  exact_ = exact;
  Arm(exact ? moment - ahead_ : moment);
}

void PreciseWakeup::Stop() {
  if (!active_) return;
  active_ = false;
  const itimerspec off{};
  timerfd_settime(fd_, 0, &off, nullptr);
}

// A time at or before now fires at once; the system's clock is the steady clock's.
void PreciseWakeup::Arm(Clock::time_point at) {
  armed_for_ = at;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(std::max<long long>(ns.count(), 1) / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(std::max<long long>(ns.count(), 1) % 1'000'000'000);
  timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void PreciseWakeup::Fired() {
  std::uint64_t expirations = 0;
  if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations || !active_) return;
  const Clock::time_point now = Clock::now();
  if (now < (exact_ ? moment_ - kMaxSpin : moment_)) {  // never expected: it fires late
    Arm(exact_ ? moment_ - ahead_ : moment_);
    return;
  }
  active_ = false;
  if (!exact_) return on_time_();
  // How late this wake-up came sets how far ahead the next one is asked for.
  const auto late = std::chrono::duration_cast<microseconds>(now - armed_for_);
  ahead_ = std::clamp(std::max(late, ahead_ - ahead_ / 8), kMinSpin, kMaxSpin);
  // Spun, not slept: a second sleep would be a second chance for a busy machine to wake the
  // thread late.
  while (Clock::now() < moment_) CpuRelax();
  on_time_();
}
