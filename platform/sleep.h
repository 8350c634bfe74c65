#pragma once
#include <chrono>
#include <functional>
#include <memory>

// Holds the thread for the given number of milliseconds. No events are handled meanwhile.
void Sleep(unsigned milliseconds);

// Holds the thread until the given moment of the steady clock, never returning before it and
// as little after it as the machine allows: the calling thread's timer slack is made small
// (once, on its first wait), the thread sleeps until shortly before the deadline and spins the
// rest. How early it wakes to spin follows what its sleeps have overshot lately, within
// kMaxSpin, so the spin costs little CPU on a quiet machine.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

#ifdef _WIN32
// Windows' timers (and Wine's, whose server keeps them to the millisecond) wake up to a
// millisecond or two late on a busy machine: there the thread wakes that much earlier and spins.
inline constexpr std::chrono::microseconds kMaxSpin{2000};
// How far ahead a PreciseWakeup asks for its wake-up at the least. On Windows a wake-up through
// the system's timer costs a wake-up of the timer's thread besides, which on a busy machine comes
// later than a millisecond's pause lasts: a moment that near is reached by a message the event
// loop's thread posts itself, and spun.
inline constexpr std::chrono::microseconds kMinAhead{1000};
#else
inline constexpr std::chrono::microseconds kMaxSpin{200};
inline constexpr std::chrono::microseconds kMinAhead{20};
#endif

namespace sleep_system {
class Timer;
}

// Calls a function from the event loop at a moment of the steady clock: never before it, and as
// little after it as the machine allows, with the event loop free until shortly before. The
// loop sleeps on a timer of the system's, set to the microsecond (a QTimer counts whole
// milliseconds, too coarse for a pause of one), that fires a little ahead of the moment; the
// thread then spins the rest, never longer than kMaxSpin. How far ahead it
// fires follows how late its wake-ups have come lately, within kMaxSpin. While the event loop
// is busy elsewhere (a long handler) the call comes late, never early.
class PreciseWakeup {
 public:
  explicit PreciseWakeup(std::function<void()> on_time);
  ~PreciseWakeup();
  PreciseWakeup(const PreciseWakeup&) = delete;
  PreciseWakeup& operator=(const PreciseWakeup&) = delete;

  // Replaces the moment set before, if any. A moment already past is called on the next pass
  // of the event loop, never from inside this call. exact false: the call may come as late as
  // the system's timer makes it, and the thread does not wait the last stretch.
  void Start(std::chrono::steady_clock::time_point moment, bool exact = true);
  void Stop();
  bool Active() const { return active_; }

 private:
  void Arm(std::chrono::steady_clock::time_point at);
  void Fired();

  std::function<void()> on_time_;
  std::unique_ptr<sleep_system::Timer> timer_;
  bool active_ = false;
  bool exact_ = true;
  std::chrono::steady_clock::time_point moment_{};
  std::chrono::steady_clock::time_point armed_for_{};
  std::chrono::microseconds ahead_ = kMaxSpin / 2;
};
