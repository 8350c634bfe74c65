#pragma once
// What the waits of sleep.cpp take from the system, one file per platform: sleep_posix.cpp
// (clock_nanosleep, timerfd) and sleep_win.cpp (high-resolution waitable timers). Private to
// platform_core.
#include <chrono>
#include <functional>
#include <memory>

namespace sleep_system {

using Clock = std::chrono::steady_clock;

// Makes the calling thread's timed sleeps end as close to their deadline as the system
// allows; called once per thread, before its first SleepUntil.
void PrepareThread();
// Holds the calling thread until the deadline of the steady clock, or as little after it as
// the system manages; never before.
void SleepUntil(Clock::time_point deadline);

// A timer of the system's that the event loop of the thread that made it sleeps on: set to a
// moment of the steady clock (to the microsecond where the system can), it runs on_fire on
// that event loop once the moment has come (never before; an activation still on its way
// from a setting since replaced may come, the caller checks the time).
class Timer {
 public:
  explicit Timer(std::function<void()> on_fire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // A moment at or before now fires at once. Replaces the moment set before.
  void SetAt(Clock::time_point at);
  void Cancel();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sleep_system
