// The waits of sleep.cpp on Windows: a high-resolution waitable timer (Windows 10 1803 and
// later), else an ordinary one with the system's timer resolution raised to a millisecond
// (sleep.cpp spins the last stretch either way). The event loop hears of an expiry from a thread
// of the timer's own that waits on it and posts a message to a window of the timer's thread: Qt's
// QWinEventNotifier waits through the system's thread pool, which under Wine wakes milliseconds
// late, often tens of them. A moment that has come already when it is set (a short pause, asked
// for ahead by the spin) skips the timer and the thread: the message is posted at once.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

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

// The message a timer's thread posts to its message window when the timer has expired.
constexpr UINT kExpired = WM_APP + 0x51;

struct Timer::State {
  HANDLE timer = nullptr;
  HANDLE stop = nullptr;  // set: the waiting thread ends
  HWND window = nullptr;  // message-only, of the thread that made the timer
  std::function<void()> on_fire;
  std::thread waiter;
  // The timer is set and has not expired yet (as far as the waiting thread has seen): only then
  // does a new setting or a cancel have anything to take back.
  std::atomic<bool> pending{false};

  static LRESULT CALLBACK Receive(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kExpired) {
      if (auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        state->on_fire();
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  // A window message reaches the event loop at once; Qt's posted events wait behind a timer of
  // the system's (its tick, ten milliseconds or more under Wine) so that input goes first.
  void MakeWindow() {
    static const ATOM window_class = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = &State::Receive;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"VornPreciseWakeup";
      return RegisterClassW(&c);
    }();
    window =
        CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"", 0,
                        0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr)
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  void Wait() {
    const HANDLE handles[] = {timer, stop};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
      pending = false;
      PostMessageW(window, kExpired, 0, 0);
    }
  }
};

Timer::Timer(std::function<void()> on_fire) : state_(std::make_unique<State>()) {
  state_->timer = NewTimer();
  state_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->on_fire = std::move(on_fire);
  state_->MakeWindow();
  state_->waiter = std::thread([state = state_.get()] { state->Wait(); });
}

Timer::~Timer() {
  SetEvent(state_->stop);
  state_->waiter.join();
  // What the thread posted and the event loop has not taken yet goes with the window.
  if (state_->window != nullptr) DestroyWindow(state_->window);
  CloseHandle(state_->stop);
  if (state_->timer != nullptr) CloseHandle(state_->timer);
}

void Timer::SetAt(Clock::time_point at) {
  if (at <= Clock::now() && state_->window != nullptr) {
    // Come already: the message is posted from here. Through the timer it would take the
    // system's timer service and a wake-up of the waiting thread besides, each of which on a busy
    // machine (and under Wine, where both go through its server) costs more than a short pause
    // of a paced frame lasts. A setting still pending goes: this one replaces it.
    if (state_->pending.exchange(false)) CancelWaitableTimer(state_->timer);
    PostMessageW(state_->window, kExpired, 0, 0);
    return;
  }
  state_->pending = true;
  SetTimer(state_->timer, at);
}

void Timer::Cancel() {
  if (state_->pending.exchange(false)) CancelWaitableTimer(state_->timer);
}

}  // namespace sleep_system
