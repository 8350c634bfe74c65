#include "platform/sleep.h"

#include <algorithm>
#include <thread>

#include "sleep_system_p.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr microseconds kMinSpin{20};

struct ThreadPacer {
  ThreadPacer() { sleep_system::PrepareThread(); }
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
    sleep_system::SleepUntil(wake);
    const auto overshoot = std::chrono::duration_cast<microseconds>(Clock::now() - wake);
    pacer.spin = std::clamp(std::max(overshoot, pacer.spin - pacer.spin / 8), kMinSpin, kMaxSpin);
  }
  // A busy wait: yielding here would let any other runnable thread take the processor for a
  // whole time slice, far past the deadline.
  while (Clock::now() < deadline) CpuRelax();
}

PreciseWakeup::PreciseWakeup(std::function<void()> on_time)
    : on_time_(std::move(on_time)),
      timer_(std::make_unique<sleep_system::Timer>([this] { Fired(); })) {}

PreciseWakeup::~PreciseWakeup() = default;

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
  timer_->Cancel();
}

void PreciseWakeup::Arm(Clock::time_point at) {
  armed_for_ = at;
  timer_->SetAt(at);
}

void PreciseWakeup::Fired() {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (now < (exact_ ? moment_ - kMaxSpin : moment_)) {  // a setting since replaced, or early
    Arm(exact_ ? moment_ - ahead_ : moment_);
    return;
  }
  active_ = false;
  if (!exact_) return on_time_();
  // How late this wake-up came sets how far ahead the next one is asked for.
  const auto late = std::chrono::duration_cast<microseconds>(now - armed_for_);
  ahead_ = std::clamp(std::max(late, ahead_ - ahead_ / 8), kMinAhead, kMaxSpin);
  // Spun, not slept: a second sleep would be a second chance for a busy machine to wake the
  // thread late.
  while (Clock::now() < moment_) CpuRelax();
  on_time_();
}
