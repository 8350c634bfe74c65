// The waits of sleep.cpp on Windows: a high-resolution waitable timer (Windows 10 1803 and
// later), else an ordinary one with the system's timer resolution raised to a millisecond
// (sleep.cpp spins the last stretch either way); the event loop waits on the timer through a
// QWinEventNotifier.
#include <windows.h>

#include <QWinEventNotifier>
#include <algorithm>

#include "sleep_system_p.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace sleep_system {

namespace {

// A synchronization (auto-reset) timer: one wait takes one expiry.
HANDLE NewTimer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer != nullptr) return timer;
  // Without high resolution an ordinary timer expires on the system's tick: make the tick a
  // millisecond for the life of the process (what multimedia programs do).
  static const bool fine_ticks = [] {
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    if (HMODULE winmm = LoadLibraryW(L"winmm.dll")) {
      if (const auto begin = reinterpret_cast<TimeBeginPeriod>(
              reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod"))))
        begin(1);
    }
    return true;
  }();
  (void)fine_ticks;
  return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// Sets the timer to expire after the time from now until at (due times of a timer count in
// 100 ns, relative when negative), rounded up so that it never expires before at.
void SetTimer(HANDLE timer, Clock::time_point at) {
  const auto left = std::max(Clock::duration::zero(), at - Clock::now());
  const long long ticks =
      std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(left).count();
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<long long>(ticks, 1);
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

}  // namespace

void PrepareThread() {}

void SleepUntil(Clock::time_point deadline) {
  thread_local const HANDLE timer = NewTimer();
  if (timer == nullptr) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() > 0) ::Sleep(static_cast<DWORD>(left.count()));
  } else {
    SetTimer(timer, deadline);
    WaitForSingleObject(timer, INFINITE);
  }
  // A timer whose expiry is rounded to the system's tick may end a hair early on the steady
  // clock's reckoning: the rest is slept in the smallest steps there are.
  while (Clock::now() < deadline) ::Sleep(0);
}

struct Timer::State {
  HANDLE timer = nullptr;
  std::unique_ptr<QWinEventNotifier> notifier;
};

Timer::Timer(std::function<void()> on_fire) : state_(std::make_unique<State>()) {
  state_->timer = NewTimer();
  state_->notifier = std::make_unique<QWinEventNotifier>(state_->timer);
  QObject::connect(state_->notifier.get(), &QWinEventNotifier::activated,
                   [on_fire = std::move(on_fire)] { on_fire(); });
}

Timer::~Timer() {
  state_->notifier.reset();
  if (state_->timer != nullptr) CloseHandle(state_->timer);
}

void Timer::SetAt(Clock::time_point at) {
  SetTimer(state_->timer, at);
}

void Timer::Cancel() {
  CancelWaitableTimer(state_->timer);
}

}  // namespace sleep_system
